// The game as a user meets it, found in any letter case; a DOS one started in
// the real DOSBox, or in a stand-in emulator named by KVSTAGE_DOSBOX that
// writes down what it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

namespace fs = std::filesystem;

// DOSBox gets no display or sound device, and a home of its own: it writes
// its configuration there on its first run.
Options indosbox(const GameDir& dir, const GameDir& home) {
  Options o = selector(dir);
  // Sets the whole list anew, so a test that needs another variable, such as TMPDIR, appends it
  // after this call.
  o.env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"HOME", home.path()}};
  return o;
}

// Puts the DOS program into the game directory under the given name, readable and writable but not
// executable, so that the system cannot run it directly. A failed assertion returns from this
// helper alone: the caller goes on, with the failure recorded.
void adddosgame(const GameDir& dir, const std::string& name) {
  ASSERT_FALSE(std::string(KV_DOS_STANDIN).empty()) << "nasm was not found at configure time";
  const fs::path game = fs::path(dir.path()) / name;
  fs::copy_file(KV_DOS_STANDIN, game);
  fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write);
}

// The level number of `name` in the directory's order.
int numberof(const GameDir& dir, const std::string& name) {
  const std::vector<std::string> order = dir.order();
  // Positions count from 0 and level numbers from 1. A name that is not in the directory gives one
  // more than the number of names, so callers pass names they put there.
  return static_cast<int>(std::find(order.begin(), order.end(), name) - order.begin()) + 1;
}

enum class Play { enter, doubleclick };

// Starts the game on level `num` as the user does, by typing its number and
// Enter or with a double click on its entry.
void play(Session& s, const Layout& l, int num, Play how) {
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  if (how == Play::enter) {
    s.send(std::to_string(num));
    // Enter waits until the field shows the whole number, so that it acts on level 12, say, and
    // not on the 1 typed first.
    ASSERT_TRUE(waitfield(s, l, num)) << s.screendump();
    s.send(keys::enter);
    return;
  }
  // Layout counts entries from 0, so level 1 is entry 0. The click goes four columns to the right
  // of where the entry starts.
  const int col = l.column(num - 1) + 4;
  const int row = l.row(num - 1);
  // Both clicks leave in one send, so no wait of the test comes between them and they can pass for
  // a double click.
  s.send(keys::sgrpress(0, col, row) + keys::sgrrelease(0, col, row) + keys::sgrpress(0, col, row) +
         keys::sgrrelease(0, col, row));
}

// Marks level 2 with R and starts the game on it with Enter, so that the
// stage mark file shows whether the marks were saved first.
void marktwoandplay(Session& s, const Layout& l) {
  // Needs a directory of two levels or more. Callers compare kvstage.stg with marksoftworun once
  // kvstage has ended.
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("2R");
  ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
  s.send(keys::enter);
}

// DOSBox runs as a program of its own; under the sanitizers and on a busy
// machine it may take a while to start and end.
constexpr Millis kDosboxTimeout{120000};

// One start in the real DOSBox: game is the spelling the program's file gets, and level is the
// name that has to arrive in the command tail unchanged.
struct RealCase {
  const char* game;
  Play how;
  const char* level;
};

// GoogleTest finds this by its name and argument type, and uses it to describe the case where it
// would otherwise print the struct's raw bytes.
void PrintTo(const RealCase& c, std::ostream* os) {
  *os << c.game << (c.how == Play::enter ? ", Enter on " : ", a double click on ") << c.level;
}

class RealDosbox : public ::testing::TestWithParam<RealCase> {};

// What the game was given is read from TAIL.OUT in the game directory and compared byte for byte,
// with the space in front of -dat and the level's own letter case. That one file shows that the
// right directory was on the game's drive and that the name came through DOSBox's shell unharmed.
TEST_P(RealDosbox, GivesTheGameTheCommandTailDosWould) {
  const RealCase& c = GetParam();
  // The names mix letter cases and use punctuation that DOS allows in a file name: a dash, braces,
  // a tilde, an underscore, a # and parentheses.
  GameDir dir({"CAVE1.DAT", "lava-2.dat", "{ICE}~3.Dat", "A_B#(1).DAT"});
  adddosgame(dir, c.game);
  GameDir home({});
  const Layout l(50);
  Session s(indosbox(dir, home));
  const int num = numberof(dir, c.level);
  play(s, l, num, c.how);
  const auto status = s.waitexit(kDosboxTimeout);
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0) << "DOSBox's own status\n" << s.stderrtext();
  EXPECT_EQ(dir.read("TAIL.OUT"), std::string(" -dat ") + c.level)
      << "stderr: " << s.stderrtext() << "\nstdout: " << s.stdoutbytes();
  EXPECT_TRUE(fs::exists(fs::path(home.path()) / ".dosbox")) << "DOSBox wrote its set-up elsewhere";
}

// Each of the three spellings of the game's name is started once with Enter and once with a double
// click.
INSTANTIATE_TEST_SUITE_P(
    EveryCase, RealDosbox,
    ::testing::Values(RealCase{"KRIVOLAN.EXE", Play::enter, "lava-2.dat"},
                      RealCase{"krivolan.exe", Play::enter, "{ICE}~3.Dat"},
                      RealCase{"Krivolan.Exe", Play::enter, "A_B#(1).DAT"},
                      RealCase{"KRIVOLAN.EXE", Play::doubleclick, "CAVE1.DAT"},
                      RealCase{"krivolan.exe", Play::doubleclick, "lava-2.dat"},
                      RealCase{"Krivolan.Exe", Play::doubleclick, "{ICE}~3.Dat"}),
    [](const ::testing::TestParamInfo<RealCase>& real) {
      std::string name = real.param.game;
      // A test's name may hold letters, digits and underscores but no dot: KRIVOLAN.EXE with Enter
      // becomes KRIVOLAN_EXE_Enter. The names stay distinct because no pair of spelling and way of
      // starting is listed twice.
      std::replace(name.begin(), name.end(), '.', '_');
      return name + (real.param.how == Play::enter ? "_Enter" : "_DoubleClick");
    });

// A stand-in emulator: writes its arguments, one a line, to "emulator.args"
// in its current directory.
constexpr char kRecordingEmulator[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > emulator.args\n"
    "exit 7\n";

// The script leaves two traces to check: emulator.args in the directory it was run in, and its
// exit status 7.
void addemulator(const GameDir& where, const std::string& name) {
  addprogram(where, name, kRecordingEmulator);
}

// SDL_VIDEODRIVER stands for a display, so Enter starts the emulator at once.
Options withemulator(const GameDir& dir, const std::string& emulator) {
  Options o = selector(dir);
  // SDL_VIDEODRIVER has to stay in the list, or Enter would first ask about the missing display.
  // HOME, PATH and TMPDIR are appended by the tests that need them.
  o.env = {{"KVSTAGE_DOSBOX", emulator}, {"SDL_VIDEODRIVER", "dummy"}};
  return o;
}

// The emulator's arguments as written down, the private drive's path put as
// "{drive}".
std::string argswithdrive(const std::string& written) {
  std::string text = written;
  const size_t at = text.find("MOUNT Y /");
  if (at == std::string::npos) return text;
  const size_t end = text.find('\n', at);
  // "MOUNT Y " is 8 characters long, so the replacement begins at the path's slash and stops
  // before the line break: "MOUNT Y /tmp/x" becomes "MOUNT Y {drive}". The path differs from run
  // to run and could not be compared as it is.
  return text.replace(at + 8, end - at - 8, "{drive}");
}

// Tries every name in one session. Each Enter must be answered by a red note on row 3 while the
// selector goes on running, and each round has to bring the field back to 0, or the next number's
// digits would be added to the old ones.
TEST(DosNames, ANameTheEmulatorsShellWouldMisreadIsNeverPassed) {
  // The first four hold characters that a DOS shell reads as redirection, a pipe or a variable.
  // The others have a second dot, a semicolon, a quote or a plus sign, none of which an 8.3 name
  // can hold.
  const std::vector<std::string> names = {"A>B.DAT", "A<B.DAT", "A|B.DAT",  "A%PATH%.DAT",
                                          "A.B.DAT", "A;B.DAT", "A\"B.DAT", "A+B.DAT"};
  GameDir dir(names);
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  addemulator(bin, "emu");
  const Layout l(50);
  Session s(withemulator(dir, bin.path() + "/emu"));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  for (const std::string& name : dir.order()) {
    SCOPED_TRACE(name);
    const int num = numberof(dir, name);
    s.send(std::to_string(num));
    ASSERT_TRUE(waitfield(s, l, num)) << s.screendump();
    s.send(keys::enter);
    const std::string note = name + ": DOS cannot open this name.";
    ASSERT_TRUE(s.waitfortext(3, note)) << s.screendump();
    EXPECT_EQ(s.row(3).substr(0, note.size()), note);
    // Columns count from 1. The names here are plain ASCII, so the note's size in bytes is also
    // its width on the screen.
    for (int x = 1; x <= static_cast<int>(note.size()); ++x) {
      EXPECT_EQ(s.cell(x, 3).fgindex, kLightRed) << "column " << x;
    }
    EXPECT_TRUE(waitfield(s, l, num)) << "the selection stays";
    // The next key takes the note away, and does what it does.
    s.send(keys::backspace);
    // Backspace takes off the last digit, which the division by 10 mirrors: 8 gives 0.
    ASSERT_TRUE(waitfield(s, l, num / 10)) << s.screendump();
    EXPECT_EQ(s.row(3), "") << s.screendump();
    if (num >= 10) s.send(keys::backspace);
    ASSERT_TRUE(waitfield(s, l, 0)) << s.screendump();
  }
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "emulator.args")) << "the emulator ran";
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "kvstage.stg")) << "saved before Esc";
  leavewithesc(s);
  // Leaving with Esc does write the file, so its absence just before was a matter of time and not
  // of a save that fails.
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "kvstage.stg"));
}

// Names the emulator in three ways and expects the same arguments, status and mark file from each.
// What differs is the name that the message on standard error uses for it.
TEST(DosNames, AValidNameReachesTheEmulatorAsOneCommand) {
  struct Case {
    const char* what;
    std::string emulator;  // KVSTAGE_DOSBOX; "{bin}" stands for the stand-in's folder
    bool inpath;           // the stand-in's folder leads PATH
    std::string argv0;
  };
  const Case cases[] = {
      {"a path", "{bin}/emu", false, "{bin}/emu"},
      {"a name in PATH", "emu", true, "emu"},
      {"dosbox in PATH", "", true, "dosbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir({"ONE.DAT", "TWO.DAT"});
    adddosgame(dir, "Krivolan.Exe");
    GameDir bin({});
    addemulator(bin, "emu");
    addemulator(bin, "dosbox");
    std::string emulator = c.emulator;
    // The folder's path is known only at run time. "{bin}" is 5 characters long, so substr(5)
    // keeps "/emu".
    if (emulator.starts_with("{bin}")) emulator = bin.path() + emulator.substr(5);
    Options o = withemulator(dir, emulator);
    // The folder stands before the inherited PATH, so that a DOSBox installed on the machine is
    // not found first.
    if (c.inpath) o.env.emplace_back("PATH", bin.path() + ":" + std::getenv("PATH"));
    Session s(o);
    const Layout l(50);
    marktwoandplay(s, l);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 7) << "the emulator's own, as the game never ran";
    // Each -c is followed by one command as a single argument: drive Y is let go, mounted on the
    // private directory, and the batch file on it is run. The level's name is in none of them, so
    // the emulator's shell does not get to read it here.
    EXPECT_EQ(argswithdrive(dir.read("emulator.args")),
              "-userconf\n-c\nMOUNT -u Y >NUL\n-c\nMOUNT Y {drive}\n-c\nY:\\KVSTAGE.BAT\n");
    const std::string named = c.emulator.empty() ? "DOSBox" : emulator;
    // The text looked for runs across a line break: the line that announces the game must be
    // followed directly by the message, with nothing of the emulator's in between. The log's path
    // after "see " is left out of the comparison.
    EXPECT_NE(
        s.stderrtext().find("DOSBox.\nkvstage: " + named + " ended before Krivolan.Exe did; see "),
        std::string::npos)
        << s.stderrtext();
    // The marks are on disk although the game never ran, so they were saved without waiting for
    // its success.
    EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
  }
}

// Every case must end as a shell would end it, with 127 where the program is not found and 126
// where it is found but cannot be executed. The message is the whole of standard error, standard
// output stays empty, and the mark made before Enter is kept.
TEST(DosGame, AnEmulatorThatCannotStartIsReportedAfterTheMarksAreSaved) {
  const std::string needs =
      "kvstage: KRIVOLAN.EXE is a DOS program and needs DOSBox: install the dosbox package, or "
      "name the emulator in KVSTAGE_DOSBOX\n";
  struct Case {
    const char* what;
    std::string emulator;  // KVSTAGE_DOSBOX; "{bin}" stands for a folder of the test's
    bool pathless;         // PATH holds only that folder, without dosbox
    int status;
    std::string said;  // "{bin}" as above
  };
  // In the third case the message leaves -x out: the first word names the program and the rest are
  // its arguments. The last two exist but cannot be executed, which gives the system's own reason
  // in the message.
  const Case cases[] = {
      {"no dosbox in PATH", "", true, 127, needs},
      {"a name not in PATH", "no-such-emulator", false, 127,
       "kvstage: KVSTAGE_DOSBOX names no-such-emulator, which cannot be found\n"},
      {"a path to nothing", "{bin}/missing/dosbox -x", false, 127,
       "kvstage: KVSTAGE_DOSBOX names {bin}/missing/dosbox, which cannot be found\n"},
      {"not executable", "{bin}/plain", false, 126,
       "kvstage: cannot start {bin}/plain: Permission denied\n"},
      {"a folder", "{bin}", false, 126, "kvstage: cannot start {bin}: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir({"ONE.DAT", "TWO.DAT"});
    adddosgame(dir, "KRIVOLAN.EXE");
    GameDir bin({});
    bin.add("plain", kRecordingEmulator);
    const auto expand = [&](std::string text) {
      // Replaces every "{bin}" in the text. The search starts from the front each time, so it
      // would not end if the folder's path held "{bin}" itself.
      for (size_t at; (at = text.find("{bin}")) != std::string::npos;) {
        text.replace(at, 5, bin.path());
      }
      return text;
    };
    Options o = withemulator(dir, expand(c.emulator));
    // Keeps a DOSBox installed on the machine from being found, which would start it and spoil the
    // case.
    if (c.pathless) o.env.emplace_back("PATH", bin.path());
    Session s(o);
    const Layout l(50);
    marktwoandplay(s, l);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, c.status);
    EXPECT_EQ(s.stderrtext(), expand(c.said));
    EXPECT_EQ(s.stdoutbytes(), "");
    EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
    // The player has to be back on the normal screen, or the message would vanish with the
    // selector.
    EXPECT_FALSE(s.altscreen());
  }
}

// A name with > is refused for a DOS game, but must reach a native one as it is, since no DOS
// shell reads it. KVSTAGE_DOSBOX names a program that does not exist, so a start through the
// emulator could not give the expected 5.
TEST(GameLookup, ANativeGameInAnyLetterCaseRunsItselfOnAnyLevelName) {
  GameDir dir({"ONE.DAT", "A>B.DAT"});
  const fs::path game = fs::path(dir.path()) / "Krivolan.Exe";
  fs::copy_file(KV_HANDOFF_STANDIN, game);
  fs::permissions(game, fs::perms::owner_all);
  dir.add("standin.status", "5");
  Session s(withemulator(dir, "/nonexistent"));
  const Layout l(50);
  play(s, l, numberof(dir, "A>B.DAT"), Play::enter);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 5) << s.stderrtext();
  // The stand-in writes "argc=", then one "arg=" line per argument.
  const std::string record = dir.read("handoff.record");
  // The three arguments are the program's own name, -dat and the level. With the count in the text
  // looked for, a name split in two or an argument too many would fail.
  EXPECT_NE(record.find("argc=3\narg=-dat\narg=A>B.DAT\n"), std::string::npos) << record;
}

// The file begins with MZ as a DOS program does, so those two bytes alone must not send it to
// DOSBox. The header's offset field stands at 2 + 0x3A = 0x3C and holds 0x40, the first byte after
// its own four, which is where the PE signature begins.
TEST(DosGame, AWindowsProgramIsNamedWhenItCannotStart) {
  GameDir dir({"ONE.DAT"});
  // An MZ header whose new-header offset (0x3C) points at a PE signature.
  std::string pe = "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) +
                   std::string("PE\0\0\x4c\x01", 6) + std::string(64, '\0');
  addprogram(dir, "krivolan.exe", pe);
  Session s(withemulator(dir, "/nonexistent"));
  const Layout l(50);
  play(s, l, 1, Play::enter);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 126);
  EXPECT_EQ(s.stderrtext(),
            "kvstage: krivolan.exe is a Windows program and cannot be started here: Exec format "
            "error\n");
}

// A stand-in DOS game built from dosexit.asm: "dosexitN.exe" ends with N,
// "dosopen.exe" with 42 where it could open its level.
void addstandin(const GameDir& dir, const std::string& standin, const std::string& as) {
  const fs::path game = fs::path(dir.path()) / as;
  fs::copy_file(fs::path(KV_DOS_STANDINS) / standin, game);
  // Without execute permission, as adddosgame leaves its file, so that an emulator is needed to
  // run it.
  fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write);
}

// A log that is missing gives an empty string and no failure, as a stream that did not open yields
// no characters. Tests can therefore print the log in their messages whether or not DOSBox got as
// far as writing one.
std::string dosboxlog(const GameDir& home) {
  const fs::path log = fs::path(home.path()) / ".local/state/kvstage/dosbox.log";
  std::ifstream in(log, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// DOSBox 0.74's first words on every start.
constexpr char kBanner[] = "DOSBox version";

// 0 and 255 are the ends of what one byte of status can hold, and 7 lies between. The 0 matters
// most: a game that ended well has to be told from an emulator that ended early with 0, which
// kvstage reports as 1.
TEST(RealDosboxStatus, TheGamesErrorlevelIsKvstagesStatus) {
  for (const int errorlevel : {0, 7, 255}) {
    SCOPED_TRACE(errorlevel);
    GameDir dir({"CAVE1.DAT"});
    addstandin(dir, "dosexit" + std::to_string(errorlevel) + ".exe", "KRIVOLAN.EXE");
    GameDir home({});
    const Layout l(50);
    Session s(indosbox(dir, home));
    play(s, l, 1, Play::enter);
    const auto status = s.waitexit(kDosboxTimeout);
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, errorlevel) << s.stderrtext();
    EXPECT_EQ(s.ptybytes().find(kBanner), std::string::npos) << "DOSBox talked on the terminal";
    EXPECT_EQ(s.stderrtext().find(kBanner), std::string::npos);
    // The banner has to be in the log, as this shows that DOSBox printed it at all. Without that,
    // its absence from the terminal and from standard error would prove nothing.
    EXPECT_NE(dosboxlog(home).find(kBanner), std::string::npos) << dosboxlog(home);
  }
}

// dosopen.exe ends with 42 where it could open its level, so this one number stands for the right
// drive, the right directory and a name that DOS finds.
TEST(RealDosboxStatus, TheGameOpensTheLevelItIsGiven) {
  struct Case {
    const char* what;
    std::vector<std::string> levels;
    std::string level;
    std::string conf;  // a file of the game directory, whose autoexec ends DOSBox
  };
  const Case cases[] = {
      {"upper case", {"CAVE1.DAT", "ICE1.DAT"}, "ICE1.DAT", ""},
      {"lower case", {"lava-2.dat", "sky.dat"}, "lava-2.dat", ""},
      {"dosbox.conf's autoexec is skipped", {"CAVE1.DAT"}, "CAVE1.DAT", "dosbox.conf"},
      {"so is DOSBOX.CONF's", {"CAVE1.DAT"}, "CAVE1.DAT", "DOSBOX.CONF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir(c.levels);
    addstandin(dir, "dosopen.exe", "KRIVOLAN.EXE");
    // Were this file's autoexec carried out, its exit would end DOSBox before the game and 42
    // could not come back. Both spellings are tried because a case-sensitive file system holds
    // them as different files.
    if (!c.conf.empty()) dir.add(c.conf, "[cpu]\ncycles=max\n[autoexec]\nexit\n");
    GameDir home({});
    const Layout l(50);
    Session s(indosbox(dir, home));
    play(s, l, numberof(dir, c.level), Play::enter);
    const auto status = s.waitexit(kDosboxTimeout);
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 42) << s.stderrtext() << dosboxlog(home);
  }
}

// Names DOS would open as something else, or not at all, as row 3 says them.
TEST(DosNames, ANameDosCannotOpenAsTheFileIsRefusedWithItsReason) {
  struct Case {
    std::string name;
    std::string shown;  // row 3
  };
  const std::string cannot = ": DOS cannot open this name.";
  // Beside the two names with bytes outside ASCII stand names of DOS devices: DOS takes CON.DAT
  // for the console whatever its extension and letter case. The last case differs from another
  // file by letter case alone, which DOS does not see.
  const Case cases[] = {
      {"CAF\xC3\x89.DAT", "CAF\xC3\x89.DAT" + cannot},
      {"\x82.DAT", "\xC3\xA9.DAT" + cannot},  // drawn as code page 437's glyph
      {"CON.DAT", "CON.DAT" + cannot},
      {"nul.dat", "nul.dat" + cannot},
      {"Com1.Dat", "Com1.Dat" + cannot},
      {"LPT2.DAT", "LPT2.DAT" + cannot},
      {"PRN.DAT", "PRN.DAT" + cannot},
      {"AUX.DAT", "AUX.DAT" + cannot},
      {"CLOCK$.DAT", "CLOCK$.DAT" + cannot},
      {"EMMXXXX0.DAT", "EMMXXXX0.DAT" + cannot},
      {"mscd001.dat", "mscd001.dat" + cannot},
      {"a.dat", "a.dat: DOS cannot tell this name from A.DAT."},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  // Not a case of its own: it is there for a.dat to be confused with.
  names.emplace_back("A.DAT");
  GameDir dir(names);
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  addemulator(bin, "emu");
  const Layout l(50);
  Session s(withemulator(dir, bin.path() + "/emu"));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int num = numberof(dir, c.name);
    s.send(std::to_string(num));
    ASSERT_TRUE(waitfield(s, l, num)) << s.screendump();
    s.send(keys::enter);
    ASSERT_TRUE(s.waitfortext(3, c.shown)) << s.screendump();
    EXPECT_EQ(s.cell(1, 3).fgindex, kLightRed);
    s.send(keys::backspace);
    // Thirteen levels give numbers of two digits: 12 becomes 1 with the first Backspace and 0 with
    // the second.
    if (num >= 10) s.send(keys::backspace);
    ASSERT_TRUE(waitfield(s, l, 0)) << s.screendump();
    EXPECT_EQ(s.row(3), "") << s.screendump();
  }
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "emulator.args")) << "the emulator ran";
  leavewithesc(s);
}

// DOSBox gives a name that is not 8.3 an alias such as ABCDEF~1.DAT: a level
// of that name could open the other file.
TEST(DosNames, ANameOfAnAliasesFormIsRefusedBesideALongName) {
  GameDir dir({"ABCDEF~1.DAT", "ONE.DAT", "ABCDEFGHXYZ.DAT"});
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  addemulator(bin, "emu");
  const Layout l(50);
  Session s(withemulator(dir, bin.path() + "/emu"));
  // numberof would count the long name too, which the selector leaves out. In the order
  // ABCDEFGHXYZ.DAT, ONE.DAT, ABCDEF~1.DAT it gives 3, while the entry on the screen is number 2.
  int num = 0;  // among the listed names, of 12 characters at most
  for (const std::string& name : dir.order()) {
    if (name.size() <= 12) ++num;
    if (name == "ABCDEF~1.DAT") break;
  }
  play(s, l, num, Play::enter);
  // The note names a file that the grid does not show, so names have to be compared with the whole
  // directory and not just with the levels listed.
  ASSERT_TRUE(s.waitfortext(3, "ABCDEF~1.DAT: DOS cannot tell this name from ABCDEFGHXYZ.DAT."))
      << s.screendump();
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "emulator.args")) << "the emulator ran";
  leavewithesc(s);
}

// A stand-in emulator that runs a shell script of the test's in the game
// directory.
void addscript(const GameDir& where, const std::string& name, const std::string& body) {
  addprogram(where, name, "#!/bin/sh\n" + body);
}

// The first Enter must write a yellow note and start nothing. From there a second Enter starts the
// emulator, while another key takes the note away and still does its own work, here moving the
// selection from level 1 to 2.
TEST(DosGame, WithoutADisplayEnterAsksAgain) {
  for (const bool again : {true, false}) {
    SCOPED_TRACE(again ? "a second Enter" : "another key");
    GameDir dir({"ONE.DAT", "TWO.DAT"});
    adddosgame(dir, "KRIVOLAN.EXE");
    GameDir bin({});
    addscript(bin, "emu", "printf '%s\\n' \"$@\" > emulator.args\necho drawn as text\nexit 3\n");
    Options o = selector(dir);
    // Unlike withemulator this sets no SDL_VIDEODRIVER, which is what brings the question up.
    o.env = {{"KVSTAGE_DOSBOX", bin.path() + "/emu"}};
    Session s(o);
    const Layout l(50);
    ASSERT_TRUE(waitready(s, l)) << s.screendump();
    s.send("1");
    ASSERT_TRUE(waitfield(s, l, 1)) << s.screendump();
    s.send(keys::enter);
    const std::string note =
        "No display: DOSBox would draw the game as text here. Enter: play anyway.";
    ASSERT_TRUE(s.waitfortext(3, note)) << s.screendump();
    EXPECT_EQ(s.row(3), note);
    for (int x = 1; x <= static_cast<int>(note.size()); ++x) {
      EXPECT_EQ(s.cell(x, 3).fgindex, kYellow) << "column " << x;
    }
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "emulator.args"));
    if (!again) {
      s.send(keys::down);
      ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
      EXPECT_EQ(s.row(3), "") << "the note stays";
      leavewithesc(s);
      EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "emulator.args"));
      continue;
    }
    s.send(keys::enter);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 3);
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "emulator.args"));
    EXPECT_EQ(s.stdoutbytes(), "drawn as text\n") << "the emulator's output went elsewhere";
    // No log: it was all on the terminal.
    EXPECT_EQ(s.stderrtext(), "kvstage: " + bin.path() + "/emu ended before KRIVOLAN.EXE did\n")
        << "nothing said while DOSBox draws in the terminal";
  }
}

// The words after the program go in front of kvstage's own arguments, in their order. The two
// spaces before -exit must not turn into an empty argument, which would show as a blank line in
// emulator.args.
TEST(DosGame, KvstageDosboxIsSplitIntoWords) {
  GameDir dir({"ONE.DAT"});
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  addemulator(bin, "emu");
  Session s(withemulator(dir, bin.path() + "/emu -fullscreen  -exit"));
  const Layout l(50);
  play(s, l, 1, Play::enter);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 7) << s.stderrtext();
  EXPECT_TRUE(dir.read("emulator.args").starts_with("-fullscreen\n-exit\n-userconf\n-c\n"))
      << dir.read("emulator.args");
}

TEST(DosGame, ADosboxThatFailsSaysSoWithItsLastLogLines) {
  GameDir dir({"ONE.DAT"});
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  GameDir home({});
  addscript(bin, "emu",
            "echo DOSBox version 0.74-3\nfor n in 1 2 3 4 5 6; do echo line $n; done\n"
            "echo 'ALSA lib confmisc.c:767:(parse_card) cannot find card 0' >&2\n"
            "echo 'Exit to error: Can'\\''t init SDL' >&2\n"
            "echo 'ALSA lib pcm.c:2642:(snd_pcm_open_noupdate) Unknown PCM default' >&2\nexit 0\n");
  Options o = withemulator(dir, bin.path() + "/emu");
  o.env.emplace_back("HOME", home.path());
  Session s(o);
  const Layout l(50);
  play(s, l, 1, Play::enter);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 1) << "DOSBox's 0 is no success";
  EXPECT_EQ(s.stderrtext(), "Playing ONE.DAT in DOSBox.\nkvstage: " + bin.path() +
                                "/emu ended before KRIVOLAN.EXE did; see " + home.path() +
                                "/.local/state/kvstage/dosbox.log\nline 3\nline 4\nline 5\nline 6\n"
                                "Exit to error: Can't init SDL\n");
  EXPECT_EQ(s.ptybytes().find("line 1"), std::string::npos);
}

TEST(DosGame, SigtermReachesDosboxAndEndsKvstageByIt) {
  GameDir dir({"ONE.DAT"});
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  // The trap notes the signal, puts the default action back and sends the signal again, so that
  // the emulator really ends by SIGTERM and not with a status. emulator.ready is written after the
  // trap is set, so a signal sent once that file exists cannot come too early.
  addscript(bin, "emu",
            "trap 'echo TERM > emulator.term; trap - TERM; kill -TERM $$' TERM\n"
            "echo ready > emulator.ready\nwhile :; do sleep 0.05; done\n");
  Session s(withemulator(dir, bin.path() + "/emu"));
  const Layout l(50);
  play(s, l, 1, Play::enter);
  const fs::path ready = fs::path(dir.path()) / "emulator.ready";
  ASSERT_TRUE(s.waitfor([&] { return fs::exists(ready); })) << s.screendump();
  s.signal(SIGINT);  // ignored by kvstage while DOSBox runs
  s.signal(SIGTERM);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_FALSE(status->exited);
  // This also covers the SIGINT sent before: had it ended kvstage, its number would stand here.
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_EQ(dir.read("emulator.term"), "TERM\n");
}

// With --return the game's 42 becomes a line on row 3 and not kvstage's exit status, and the
// selection is back on the level that was played.
TEST(ReturnToTheGrid, AfterTheDosGameWithItsErrorlevel) {
  GameDir dir({"CAVE1.DAT", "ICE1.DAT", "SKY1.DAT"});
  addstandin(dir, "dosopen.exe", "KRIVOLAN.EXE");
  GameDir home({});
  const Layout l(50);
  Options o = indosbox(dir, home);
  o.args = {"--return"};
  Session s(o);
  const int num = numberof(dir, "ICE1.DAT");
  play(s, l, num, Play::enter);
  const std::string line = "ICE1.DAT: the game ended with status 42.";
  ASSERT_TRUE(s.waitfortext(3, line, kDosboxTimeout)) << s.screendump() << s.stderrtext();
  ASSERT_TRUE(waitfield(s, l, num)) << s.screendump();
  // Grey sets a plain report apart from a refusal, which is red, and from the question about the
  // display, which is yellow.
  EXPECT_EQ(s.cell(1, 3).fgindex, kLightGrey);
  leavewithesc(s);
}

// The player's own DOSBox configuration, with an autoexec of theirs.
void addplayerconf(const GameDir& home, const std::string& autoexec) {
  fs::create_directories(home.path() + "/.dosbox");
  // DOSBox 0.74-3 looks for its configuration under this name in the home directory. The autoexec
  // section stands last, so the caller's lines run to the end of the file.
  home.add(".dosbox/dosbox-0.74-3.conf", "[sdl]\nfullscreen=false\n[autoexec]\n" + autoexec);
}

// The player's autoexec puts C and Y on a directory that has a CAVE1.DAT but no KRIVOLAN.EXE. The
// game's 42 can therefore come back only if both letters were pointed at kvstage's own directories
// again before the batch file was run.
TEST(RealDosboxStatus, ThePlayersAutoexecCannotTakeDriveCFromTheGame) {
  GameDir dir({"CAVE1.DAT"});
  addstandin(dir, "dosopen.exe", "KRIVOLAN.EXE");
  GameDir other({"CAVE1.DAT"});
  GameDir home({});
  addplayerconf(home, "mount c " + other.path() + "\nmount y " + other.path() + "\nc:\n");
  Session s(indosbox(dir, home));
  play(s, Layout(50), 1, Play::enter);
  const auto status = s.waitexit(kDosboxTimeout);
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 42) << s.stderrtext() << dosboxlog(home);
}

// The exit in the player's autoexec ends DOSBox before the commands given with -c, so the game's 7
// must not turn up. Without --return the status is 1 and standard error names the file in full;
// with it, row 3 says the same with the home directory written as ~.
TEST(RealDosboxStatus, AnAutoexecThatEndsDosboxIsNamed) {
  for (const bool comeback : {false, true}) {
    SCOPED_TRACE(comeback ? "--return" : "without --return");
    GameDir dir({"CAVE1.DAT"});
    addstandin(dir, "dosexit7.exe", "KRIVOLAN.EXE");
    GameDir home({});
    addplayerconf(home, "exit\n");
    Options o = indosbox(dir, home);
    if (comeback) o.args = {"--return"};
    Session s(o);
    const Layout l(50);
    play(s, l, 1, Play::enter);
    if (comeback) {
      const std::string line =
          "CAVE1.DAT: DOSBox ended at the autoexec's exit in ~/.dosbox/dosbox-0.74-3.conf";
      ASSERT_TRUE(s.waitfortext(3, line, kDosboxTimeout)) << s.screendump() << s.stderrtext();
      leavewithesc(s);
      continue;
    }
    const auto status = s.waitexit(kDosboxTimeout);
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 1);
    // Only the beginning is compared, because lines of DOSBox's log may follow, and those depend
    // on the machine.
    EXPECT_TRUE(s.stderrtext().starts_with(
        "Playing CAVE1.DAT in DOSBox.\nkvstage: DOSBox ended before KRIVOLAN.EXE did; see " +
        home.path() + "/.local/state/kvstage/dosbox.log\nkvstage: the autoexec of " + home.path() +
        "/.dosbox/dosbox-0.74-3.conf ends with exit, before kvstage's commands\n"))
        << s.stderrtext();
    EXPECT_EQ(s.stderrtext().find("ALSA lib"), std::string::npos);
  }
}

// DOSBox itself works here, but its drive C is a directory without the game. dosexit0.exe would
// end with 0, so the 1 expected cannot be the game's own status, and a run that never took place
// is not reported as a success.
TEST(RealDosboxStatus, AGameThatIsNotOnDriveCIsNoStatus) {
  for (const bool comeback : {false, true}) {
    SCOPED_TRACE(comeback ? "--return" : "without --return");
    GameDir dir({"CAVE1.DAT"});
    addstandin(dir, "dosexit0.exe", "KRIVOLAN.EXE");
    GameDir bin({});
    // DOSBox started in another directory, as a wrapper of the player's might.
    GameDir elsewhere({});
    addscript(bin, "emu", "cd " + elsewhere.path() + " && exec dosbox \"$@\"\n");
    GameDir home({});
    Options o = indosbox(dir, home);
    o.env.emplace_back("KVSTAGE_DOSBOX", bin.path() + "/emu");
    if (comeback) o.args = {"--return"};
    Session s(o);
    play(s, Layout(50), 1, Play::enter);
    const std::string said = bin.path() + "/emu did not start KRIVOLAN.EXE: it is not on drive C:";
    if (comeback) {
      const std::string line = "CAVE1.DAT: " + said;
      // The line holds a path of unknown length, so the wait is for no more than the 80 characters
      // that a row can show.
      ASSERT_TRUE(s.waitfortext(3, line.substr(0, 80), kDosboxTimeout)) << s.screendump();
      leavewithesc(s);
      continue;
    }
    const auto status = s.waitexit(kDosboxTimeout);
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(s.stderrtext(), "Playing CAVE1.DAT in DOSBox.\nkvstage: " + said + "\n");
  }
}

// Nested directories that make a path of at least `length` characters.
std::string longdir(const GameDir& root, size_t length) {
  std::string path = root.path();
  while (path.size() < length) path += "/" + std::string(40, 'd');
  // Each round adds a slash and 40 letters, so a shorter root ends up at most 40 characters over:
  // from 20 characters, five rounds give 225 for a length of 224. Many short names are used
  // because file systems limit the length of a single one.
  fs::create_directories(path);
  return path;
}

// None of the three values of TMPDIR can serve for the private drive. kvstage has to find another
// place for it without giving up, so the game runs and its 7 comes back in each case.
TEST(RealDosboxDrive, ATmpdirThatDosboxCannotTakeOrOthersCanReachIsPassedOver) {
  GameDir root({});
  const std::string open = root.path() + "/open";
  fs::create_directory(open);
  // The umask takes bits away from a directory as it is made, so the full 0777 needs a chmod of
  // its own.
  chmod(open.c_str(), 0777);
  const struct {
    const char* what;
    std::string tmpdir;
  } cases[] = {
      {"224 characters", longdir(root, 224)},
      {"missing", root.path() + "/missing"},
      {"writable by all without the sticky bit", open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir({"CAVE1.DAT"});
    addstandin(dir, "dosexit7.exe", "KRIVOLAN.EXE");
    GameDir home({});
    Options o = indosbox(dir, home);
    o.env.emplace_back("TMPDIR", c.tmpdir);
    Session s(o);
    play(s, Layout(50), 1, Play::enter);
    const auto status = s.waitexit(kDosboxTimeout);
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_TRUE(status->exited) << status->signal;
    EXPECT_EQ(status->code, 7) << s.stderrtext() << dosboxlog(home);
  }
}

// The other user's batch would write FORGED.TXT to drive C and report a status of 0. The game's 7
// and the absence of that file together show that kvstage's own batch was run. The script goes on
// to DOSBox whether or not the exchange worked, so a failed attempt is an ordinary run.
TEST(RealDosboxDrive, AnotherUserCannotPutTheirBatchInItsPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "another user needs root's setpriv";
  GameDir open({});
  chmod(open.path().c_str(), 0777);
  GameDir dir({"CAVE1.DAT"});
  addstandin(dir, "dosexit7.exe", "KRIVOLAN.EXE");
  GameDir bin({});
  // Between kvstage's making the drive and DOSBox's mounting it, another
  // user moves it away and puts one of theirs in its place, in TMPDIR or
  // wherever it is.
  addscript(
      bin, "emu",
      "for a; do case \"$a\" in 'MOUNT Y '*) drive=${a#MOUNT Y };; esac; done\n"
      "echo \"$drive\" > " +
          dir.path() +
          "/drive.used\n"
          "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'mv \"$1\" \"$1.gone\"; "
          "mkdir \"$1\" && printf \"ECHO x>C:\\\\FORGED.TXT\\r\\nECHO 0>Y:\\\\STATUS.TXT\\r\\n"
          "EXIT\\r\\n\" > \"$1/KVSTAGE.BAT\"' - \"$drive\" 2>/dev/null\n"
          "exec dosbox \"$@\"\n");
  GameDir home({});
  Options o = indosbox(dir, home);
  o.env.emplace_back("KVSTAGE_DOSBOX", bin.path() + "/emu");
  o.env.emplace_back("TMPDIR", open.path());
  Session s(o);
  play(s, Layout(50), 1, Play::enter);
  const auto status = s.waitexit(kDosboxTimeout);
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 7) << s.stderrtext() << dosboxlog(home);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "FORGED.TXT")) << "the other user's batch ran";
  // TMPDIR is writable by all here, so the drive has to be made under /tmp, where the sticky bit
  // keeps other users from renaming what is not theirs.
  EXPECT_TRUE(dir.read("drive.used").starts_with("/tmp/kvstage-")) << dir.read("drive.used");
  EXPECT_TRUE(fs::is_empty(open.path())) << "a drive where others could reach it";
}

// A drive's directory carries the pid of the kvstage that made it. The next start must remove the
// one whose process is gone and leave the one whose process lives, for which the test's own pid
// serves.
TEST(DosDrive, OneLeftByAKilledKvstageGoesAtTheNextStart) {
  GameDir tmp({});
  // Closed to other users, so that kvstage accepts it as the place for its drive and does not pass
  // over it.
  chmod(tmp.path().c_str(), 0700);
  // A pid no process has: a child's, once reaped.
  const pid_t gone = fork();
  // _exit ends the child at once, without running the exit handlers and flushing the buffers it
  // shares with the test.
  if (gone == 0) _exit(0);
  // Until it is waited for, a child that has ended still holds its pid, and a look for that
  // process would find one.
  waitpid(gone, nullptr, 0);
  const std::string left = tmp.path() + "/kvstage-" + std::to_string(gone) + ".aB3dE9";
  const std::string living = tmp.path() + "/kvstage-" + std::to_string(getpid()) + ".xY12zw";
  for (const std::string& d : {left, living}) {
    fs::create_directory(d);
    std::ofstream(d + "/KVSTAGE.BAT") << "EXIT\r\n";
  }
  GameDir dir({"ONE.DAT"});
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  addemulator(bin, "emu");
  Options o = withemulator(dir, bin.path() + "/emu");
  o.env.emplace_back("TMPDIR", tmp.path());
  Session s(o);
  play(s, Layout(50), 1, Play::enter);
  ASSERT_TRUE(s.waitexit().has_value()) << s.screendump();
  EXPECT_NE(argswithdrive(dir.read("emulator.args")).find("MOUNT Y {drive}"), std::string::npos);
  EXPECT_NE(dir.read("emulator.args").find("MOUNT Y " + tmp.path() + "/kvstage-"),
            std::string::npos)
      << "a private TMPDIR is used";
  EXPECT_FALSE(fs::exists(left));
  // Looks for the file and not just the directory, so that a clean-up that emptied the drive would
  // be noticed too.
  EXPECT_TRUE(fs::exists(living + "/KVSTAGE.BAT")) << "its kvstage is still running";
}

// Kills a real kvstage while its emulator runs and starts another with the same options. The
// script writes the drive's path to drive.used and then waits for the file go, which holds the
// first run in mid-game for as long as the test needs.
TEST(DosDrive, OneLeftByAKvstageKilledMidGameGoesAtTheNextStart) {
  GameDir tmp({});
  chmod(tmp.path().c_str(), 0700);
  GameDir dir({"ONE.DAT"});
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  addscript(
      bin, "emu",
      "for a; do case \"$a\" in 'MOUNT Y '*) echo \"${a#MOUNT Y }\" > drive.used;; esac; done\n"
      "while [ ! -e go ]; do sleep 0.05; done\nexit 0\n");
  Options o = withemulator(dir, bin.path() + "/emu");
  o.env.emplace_back("TMPDIR", tmp.path());
  std::string left;
  {
    Session s(o);
    play(s, Layout(50), 1, Play::enter);
    const fs::path used = fs::path(dir.path()) / "drive.used";
    // The shell creates drive.used before echo fills it, so its existence alone could yield an
    // empty path.
    ASSERT_TRUE(s.waitfor([&] { return fs::exists(used) && !dir.read("drive.used").empty(); }))
        << s.screendump();
    left = dir.read("drive.used");
    // Drops the line break that echo wrote after the path.
    left.pop_back();
    // SIGKILL cannot be caught, so kvstage gets no chance to remove its drive.
    s.signal(SIGKILL);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->signal, SIGKILL);
  }
  ASSERT_TRUE(fs::exists(left + "/KVSTAGE.BAT")) << "SIGKILL leaves the drive";
  dir.add("go");  // the emulator of the killed kvstage ends, and the next one at once
  // The same options mean the same TMPDIR, which is where the second run meets the first one's
  // drive.
  Session again(o);
  play(again, Layout(50), 1, Play::enter);
  ASSERT_TRUE(again.waitexit().has_value()) << again.screendump();
  EXPECT_FALSE(fs::exists(left)) << "the drive of a kvstage that is gone stays";
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the second run's own drive stays";
}

// Opening a FIFO waits for its other end, and reading /dev/zero does not come to an end. A kvstage
// or DOSBox that did either would not be done within kDosboxTimeout, so the game's 7 shows that
// these files were passed over.
TEST(RealDosboxFiles, AFifoOrADeviceIsNeitherWaitedForNorRead) {
  const struct {
    const char* what;
    bool conf;  // dosbox.conf in the game directory, else dosbox.log in the state directory
    bool fifo;  // else a link to /dev/zero
  } cases[] = {
      {"dosbox.conf a FIFO", true, true},
      {"dosbox.conf a link to /dev/zero", true, false},
      {"dosbox.log a FIFO", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir({"CAVE1.DAT"});
    addstandin(dir, "dosexit7.exe", "KRIVOLAN.EXE");
    GameDir home({});
    const std::string statedir = home.path() + "/.local/state/kvstage";
    fs::create_directories(statedir);
    // create_directories leaves the permissions to the umask; this makes the state directory
    // private to its user whatever that is.
    chmod(statedir.c_str(), 0700);
    const std::string file = c.conf ? dir.path() + "/dosbox.conf" : statedir + "/dosbox.log";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", file);
    }
    Session s(indosbox(dir, home));
    play(s, Layout(50), 1, Play::enter);
    const auto status = s.waitexit(kDosboxTimeout);
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 7) << s.stderrtext();
  }
}

// PATH is a single empty folder, so no dosbox is found and kvstage ends with 127. The log of the
// run before must survive, which means it may not be emptied until the emulator has started, and
// the level must not be noted as the last one played.
TEST(DosGame, OneThatCouldNotStartRecordsNothing) {
  GameDir dir({"ONE.DAT", "TWO.DAT"});
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  GameDir home({});
  const std::string statedir = home.path() + "/.local/state/kvstage";
  fs::create_directories(statedir);
  chmod(statedir.c_str(), 0700);
  std::ofstream(statedir + "/dosbox.log") << "the last run's log\n";
  Options o = selector(dir);
  o.env = {{"SDL_VIDEODRIVER", "dummy"}, {"HOME", home.path()}, {"PATH", bin.path()}};
  Session s(o);
  play(s, Layout(50), 2, Play::enter);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 127);
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(statedir)) {
    // The lock of this user's saves may stay; it records nothing.
    if (!e.path().filename().string().ends_with(".lock")) kept.push_back(e.path().filename());
  }
  EXPECT_EQ(kept, std::vector<std::string>{"dosbox.log"}) << "a last level played was kept";
  std::ifstream in(statedir + "/dosbox.log");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "the last run's log\n");
  EXPECT_EQ(s.stderrtext().find("Playing"), std::string::npos) << s.stderrtext();
}

// The script waits for the file go, so the text shown during the game can be checked before the
// one that follows it. Without that wait the first could be missed.
TEST(ReturnToTheGrid, TheTerminalSaysAGameIsPlayingAndWhereItsLogIs) {
  struct Case {
    const char* what;
    bool named;        // KVSTAGE_DOSBOX names the stand-in, else it is dosbox in PATH
    bool shortstate;   // XDG_STATE_HOME is ~/s
    std::string line;  // row 3
  };
  // The width of 80 decides. The first line takes 73 characters. The second in its long form, "emu
  // ended before KRIVOLAN.EXE did" with the longer path, would take 81, one too many, so the
  // shorter wording is used.
  const Case cases[] = {
      {"the whole line where it fits", false, true,
       "ONE.DAT: DOSBox ended before KRIVOLAN.EXE did; see ~/s/kvstage/dosbox.log"},
      {"a shorter one where it would not", true, false,
       "ONE.DAT: emu ended early; see ~/.local/state/kvstage/dosbox.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir({"ONE.DAT"});
    adddosgame(dir, "KRIVOLAN.EXE");
    GameDir bin({});
    addscript(bin, c.named ? "emu" : "dosbox", "while [ ! -e go ]; do sleep 0.05; done\nexit 0\n");
    GameDir home({});
    Options o = withemulator(dir, c.named ? "emu" : "");
    o.env.emplace_back("HOME", home.path());
    o.env.emplace_back("PATH", bin.path() + ":" + std::getenv("PATH"));
    if (c.shortstate) o.env.emplace_back("XDG_STATE_HOME", home.path() + "/s");
    o.args = {"--return"};
    Session s(o);
    const Layout l(50);
    play(s, l, 1, Play::enter);
    const std::string playing = "Playing ONE.DAT in DOSBox. kvstage comes back when it ends.";
    // Standard error, which is the terminal where the player starts kvstage.
    ASSERT_TRUE(s.waitfor([&] { return s.stderrtext() == playing + "\n"; })) << s.stderrtext();
    EXPECT_FALSE(s.altscreen()) << "said on the normal screen";
    dir.add("go");
    ASSERT_TRUE(s.waitfortext(3, c.line)) << s.screendump();
    // The grid's first row must still begin with the number of level 1.
    EXPECT_EQ(s.row(4).substr(0, 3), "  1") << "the line ran onto the grid";
    leavewithesc(s);
  }
}

// Row 3 holds a long line to its last column, and the grid stays below it.
TEST(ReturnToTheGrid, ALongLineIsCutAtTheRowsEnd) {
  GameDir dir({"ONE.DAT"});
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  // "ONE.DAT: ", a slash and these 70 letters already make 80 characters, so with the folder's
  // path in front of the slash the line is too long for the row, however short that path is.
  const std::string longname = std::string(70, 'e');
  addscript(bin, longname, "exit 0\n");
  Options o = withemulator(dir, bin.path() + "/" + longname);
  o.args = {"--return"};
  Session s(o);
  const Layout l(50);
  play(s, l, 1, Play::enter);
  const std::string line = "ONE.DAT: " + bin.path() + "/" + longname;
  ASSERT_TRUE(s.waitfortext(3, line.substr(0, 80))) << s.screendump();
  EXPECT_EQ(s.row(3).size(), 80u) << s.screendump();
  EXPECT_EQ(s.row(4).substr(0, 3), "  1") << s.screendump();
  leavewithesc(s);
}

// Forty million bytes must pass without holding the emulator up: its last words and its status 3
// still arrive. The log keeps the beginning and a note of how many bytes were left out, and stays
// under 2 MiB.
TEST(DosGame, ADosboxThatTalksWithoutEndFillsNeitherDiskNorMemory) {
  GameDir dir({"ONE.DAT"});
  adddosgame(dir, "KRIVOLAN.EXE");
  GameDir bin({});
  GameDir home({});
  addscript(bin, "emu",
            "echo DOSBox version 0.74-3\n"
            "yes 'a line DOSBox says again and again' | head -c 40000000\n"
            "echo 'Exit to error: the last word' >&2\nexit 3\n");
  Options o = withemulator(dir, bin.path() + "/emu");
  o.env.emplace_back("HOME", home.path());
  Session s(o);
  play(s, Layout(50), 1, Play::enter);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 3);
  // A line of the repeated text is 35 bytes with its line break, and 40000000 is 1142857 times 35
  // and 5 over. The output therefore stops after "a lin", and the words from standard error follow
  // on the same line.
  EXPECT_TRUE(s.stderrtext().ends_with("again\na linExit to error: the last word\n"))
      << s.stderrtext().substr(0, 2000);
  const std::string log = dosboxlog(home);
  EXPECT_LT(log.size(), size_t{2} << 20) << "the log holds all 40 MB";
  EXPECT_TRUE(log.starts_with("DOSBox version 0.74-3\n"));
  EXPECT_NE(log.find(" bytes of DOSBox's output left out here]\n"), std::string::npos);
}

}  // namespace
}  // namespace kvstage::e2e
