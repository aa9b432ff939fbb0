// Every way kvstage ends: Esc, the hand-off to the game, a hand-off that
// fails, and the stop signals sent from outside or by a terminal that goes
// away. Each one saves the marks of the run, gives the terminal back as it
// was found and ends with its own exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"
#include "tests/e2e/shellrun.h"
#include "tests/e2e/waysout.h"

namespace kvstage::e2e {
namespace {

// Whether a private drive (kvstage-PID.XXXXXX) stands in base; the runtime
// directory also holds kvstage's own lock on the saves, which stays.
bool hasdrive(const std::string& base) {
  for (const auto& e : std::filesystem::directory_iterator(base)) {
    if (e.path().filename().string().starts_with("kvstage-")) return true;
  }
  return false;
}

// The run ended by signal endsignal, or when that is 0, exited with endcode.
void expectend(const ExitStatus& status, int endsignal, int endcode) {
  if (endsignal != 0) {
    EXPECT_FALSE(status.exited) << "exited with " << status.code;
    EXPECT_EQ(status.signal, endsignal);
  } else {
    EXPECT_TRUE(status.exited) << "killed by signal " << status.signal;
    EXPECT_EQ(status.code, endcode);
  }
}

constexpr int kFieldRow = 45;  // maxbottom on 50 rows
const std::vector<std::string> kLevels = {"ONE.DAT", "TWO.DAT", "THREE.DAT", "FOUR.DAT"};

// Records the modes the game found and ends with a status of its own.
const std::string kGame =
    "#!/bin/sh\nstty -g > .stty-game\nexit " + std::to_string(kGameStatus) + "\n";

void setupgame(GameDir& dir, Game game) {
  if (game == Game::none) return;
  dir.add("krivolan.exe", kGame);
  if (game == Game::runs) chmod((dir.path() + "/krivolan.exe").c_str(), 0755);
}

class WaysOut : public ::testing::TestWithParam<WayOut> {};

// Run directly: the exit status is the program's own, not a death by signal.
TEST_P(WaysOut, SaveTheMarksAndEndWithTheirStatus) {
  const WayOut& w = GetParam();
  GameDir dir(kLevels);
  setupgame(dir, w.game);
  Session s(selector(dir));
  marklevel2(s);
  if (!w.key.empty()) s.send(w.key);
  if (w.signal != 0) s.signal(w.signal);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(status->code, w.status);
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
  // Only Esc writes the closing line.
  EXPECT_EQ(s.stdoutbytes(), w.status == 147 ? "Krivolan Stage Selection Aborted.\r\n" : "");
  if (w.signal != 0) {
    EXPECT_EQ(s.stderrtext(), "");
  }
}

// Run from a shell: the shell, and the game, find the terminal as it was.
TEST_P(WaysOut, GiveTheTerminalBack) {
  const WayOut& w = GetParam();
  GameDir dir(kLevels);
  setupgame(dir, w.game);
  Session s(shellrun(dir));
  marklevel2(s);
  if (!w.key.empty()) s.send(w.key);
  if (w.signal != 0) kill(kvstagepid(s), w.signal);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, w.status);
  expectgivenback(s, dir);
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
  if (w.status == kGameStatus) {  // the game ran
    EXPECT_EQ(dir.read(".stty-game"), dir.read(".stty-before"));
  }
}

INSTANTIATE_TEST_SUITE_P(Exits, WaysOut, ::testing::ValuesIn(kWaysOut),
                         [](const auto& p) { return std::string(p.param.name); });

// The window closed: the terminal goes away under the program, which saves
// the marks and ends as on SIGHUP.
TEST(Hangup, SavesTheMarksWhenTheTerminalGoesAway) {
  GameDir dir(kLevels);
  Session s(selector(dir));
  marklevel2(s);
  s.hangup();
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(status->code, 128 + SIGHUP);
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
}

// Only the characters that the terminal's own settings make signals are
// signals; every other control key reaches the program, and Ctrl-S and Ctrl-Q
// never freeze the screen.
struct Settings {
  const char* name;
  const char* stty;   // run before kvstage
  std::string inert;  // keys that must do nothing, one at a time
  std::string ends;   // then the key that ends the run
  int status;
};

void PrintTo(const Settings& c, std::ostream* os) { *os << c.name; }

class TerminalSettings : public ::testing::TestWithParam<Settings> {};

TEST_P(TerminalSettings, MakeSignalsOfTheirOwnCharactersOnly) {
  const Settings& c = GetParam();
  GameDir dir(kLevels);
  Options o = selector(dir);
  o.program = "/bin/sh";
  o.args = {"-c", std::string("stty ") + c.stty + " && exec \"$0\"", KVSTAGE_BINARY};
  Session s(o);
  marklevel2(s);
  s.settle();
  const std::string before = s.screendump();
  for (const char key : c.inert) {
    s.send(std::string(1, key));
    s.settle(std::chrono::milliseconds(100));
    EXPECT_TRUE(s.running()) << "key " << int{key};
    EXPECT_EQ(s.screendump(), before) << "key " << int{key};
  }
  s.send(keys::backspace);  // the screen still answers
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  s.send(c.ends);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(status->code, c.status);
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalSettings,
    ::testing::Values(Settings{"flowcontrol", "ixon ixoff", "\x13\x11\x13", "\x1b", 147},
                      Settings{"otherintr", "intr ^X quit ^Y", "\x03\x1c", "\x19", 128 + SIGQUIT},
                      Settings{"ownintr", "intr ^X", "\x03", "\x18", 128 + SIGINT},
                      Settings{"nosignals", "-isig", "\x03\x1c\x1a", "\x1b", 147}),
    [](const auto& p) { return std::string(p.param.name); });

// A signal the caller ignored stays ignored; Ctrl-Z too, where it is.
TEST(IgnoredSignals, StayIgnored) {
  for (const int sig : {SIGTERM, SIGINT, SIGUSR1, SIGPIPE, SIGTSTP}) {
    GameDir dir(kLevels);
    Options o = selector(dir);
    o.program = "/bin/sh";
    o.args = {"-c", "trap '' " + std::to_string(sig) + " && exec \"$0\"", KVSTAGE_BINARY};
    Session s(o);
    marklevel2(s);
    s.settle();
    s.mark();
    s.signal(sig);
    if (sig == SIGTSTP) s.send("\x1a");
    s.settle(std::chrono::milliseconds(200));
    EXPECT_TRUE(s.running()) << "signal " << sig;
    // Not even the terminal given back and taken again, as a suspend would.
    EXPECT_EQ(s.sincemark(), "") << "signal " << sig;
    s.send(keys::esc);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 147) << "signal " << sig;
  }
}

// A game, native or run by the emulator, that writes its process id down,
// notes the TERM or HUP it gets and then exits 0, and else waits, ignoring
// the terminal's Ctrl-C and Ctrl-\ as the emulator does not: it quits on them
// with 0.
std::string waitinggame(bool dos) {
  return std::string("#!/bin/sh\necho $$ > game.pid\n") +
         "trap 'echo TERM >> game.signals; exit 0' TERM\n"
         "trap 'echo HUP >> game.signals; exit 0' HUP\n" +
         (dos ? "trap 'echo INT >> game.signals; exit 0' INT\n"
                "trap 'echo QUIT >> game.signals; exit 0' QUIT\n"
              : "trap '' INT QUIT\n") +
         "while :; do sleep 0.02; done\n";
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

struct GameSignalCase {
  const char* what;
  bool dos;  // run by the emulator (KVSTAGE_DOSBOX), without --return
  int sig;   // sent to kvstage alone; 0: `key` typed on the terminal;
             // SIGKILL to kvstage started by a shell, whose status counts
  const char* key;
  int endsignal;    // kvstage ends by this signal, or
  int endcode;      // with this status
  const char* got;  // what the game noted
};

void PrintTo(const GameSignalCase& c, std::ostream* os) { *os << c.what; }

class WhileAGameRuns : public ::testing::TestWithParam<GameSignalCase> {};

// Every signal that would end kvstage reaches the game, which ends, and
// kvstage then ends by it, whatever the game's status; the private drive is
// gone and nothing says that DOSBox ended early. Ctrl-C and Ctrl-\ that end
// DOSBox end kvstage as they end the grid. SIGKILL ends kvstage at once, and
// the game hears of it all the same.
TEST_P(WhileAGameRuns, ItIsPassedTheSignalAndKvstageEndsByIt) {
  const GameSignalCase& c = GetParam();
  GameDir dir(kLevels);
  GameDir bin({});
  GameDir drives({});
  Options o = selector(dir);
  if (c.dos) {
    std::filesystem::copy_file(KV_DOS_STANDIN, std::filesystem::path(dir.path()) / "KRIVOLAN.EXE");
    bin.add("emu", waitinggame(true));
    chmod((bin.path() + "/emu").c_str(), 0700);
    chmod(drives.path().c_str(), 0700);
    o.env = {{"KVSTAGE_DOSBOX", bin.path() + "/emu"},
             {"SDL_VIDEODRIVER", "dummy"},
             {"TMPDIR", drives.path()},
             {"XDG_RUNTIME_DIR", drives.path()}};
  } else {
    dir.add("krivolan.exe", waitinggame(false));
    chmod((dir.path() + "/krivolan.exe").c_str(), 0700);
    o.args = {"--return"};
  }
  if (c.sig == SIGKILL) {
    // Under a shell, as a user starts it: not the terminal's controlling
    // process, whose end would hang the game up as well.
    o.args.insert(o.args.begin(),
                  {"-c", "\"$0\" \"$@\"; s=$?; sleep 0.5; exit $s", KVSTAGE_BINARY});
    o.program = "/bin/sh";
  }
  Session s(o);
  marklevel2(s);
  s.send(keys::enter);
  pid_t game = 0;
  ASSERT_TRUE(s.waitfor([&] {
    std::ifstream in(dir.path() + "/game.pid");
    return static_cast<bool>(in >> game);
  })) << s.screendump()
      << s.stderrtext();
  if (c.sig == SIGKILL) {
    kill(kvstagepid(s), SIGKILL);
  } else if (c.sig != 0) {
    s.signal(c.sig);
  } else {
    s.send(c.key);
  }
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  expectend(*status, c.endsignal, c.endcode);
  ASSERT_TRUE(s.waitfor([&] { return !alive(game); })) << "the game outlived kvstage";
  EXPECT_EQ(dir.read("game.signals"), c.got);
  EXPECT_EQ(s.stderrtext().find("ended before"), std::string::npos) << s.stderrtext();
  if (c.dos && c.sig != SIGKILL) {
    EXPECT_FALSE(hasdrive(drives.path())) << "the private drive was left";
  }
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir)) << "the marks were saved first";
}

// The real DOSBox, which catches SIGTERM, SIGINT and SIGQUIT and quits with
// 0, running a game that never ends by itself: kvstage ends by the SIGTERM
// passed on to it, and as on the grid after the terminal's Ctrl-C and
// Ctrl-\, with no word of DOSBox ending early and no drive left.
TEST(RealDosboxEnded, FromOutsideEndsKvstageAsAsked) {
  if (access("/usr/bin/dosbox", X_OK) != 0) GTEST_SKIP() << "dosbox is not installed";
  const struct {
    const char* what;
    int sig;  // sent to kvstage; 0: `key` typed
    const char* key;
    int endsignal;
    int endcode;
  } cases[] = {{"SIGTERM", SIGTERM, "", SIGTERM, 0},
               {"Ctrl-C", 0, "\x03", 0, 130},
               {"Ctrl-\\", 0, "\x1c", 0, 131}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir(kLevels);
    std::filesystem::copy_file(std::string(KV_DOS_STANDINS) + "/doswait.exe",
                               std::filesystem::path(dir.path()) / "KRIVOLAN.EXE");
    GameDir home({});
    GameDir drives({});
    chmod(drives.path().c_str(), 0700);
    Options o = selector(dir);
    o.env = {{"SDL_VIDEODRIVER", "dummy"},
             {"SDL_AUDIODRIVER", "dummy"},
             {"HOME", home.path()},
             {"TMPDIR", drives.path()},
             {"XDG_RUNTIME_DIR", drives.path()}};
    Session s(o);
    marklevel2(s);
    s.send(keys::enter);
    const std::string children =
        "/proc/" + std::to_string(s.pid()) + "/task/" + std::to_string(s.pid()) + "/children";
    ASSERT_TRUE(s.waitfor([&] {
      std::ifstream in(children);
      pid_t child = 0;
      return static_cast<bool>(in >> child) && hasdrive(drives.path());
    })) << s.screendump();
    s.settle(Millis{1500});  // DOSBox has set up its own handlers
    if (c.sig != 0) {
      s.signal(c.sig);
    } else {
      s.send(c.key);
    }
    const auto status = s.waitexit(Millis{60000});
    ASSERT_TRUE(status.has_value()) << s.screendump();
    expectend(*status, c.endsignal, c.endcode);
    EXPECT_EQ(s.stderrtext().find("ended before"), std::string::npos) << s.stderrtext();
    EXPECT_FALSE(hasdrive(drives.path())) << "the private drive was left";
  }
}

const GameSignalCase kGameSignals[] = {
    {"term", false, SIGTERM, "", SIGTERM, 0, "TERM\n"},
    {"hup", false, SIGHUP, "", SIGHUP, 0, "HUP\n"},
    {"usr1", false, SIGUSR1, "", SIGUSR1, 0, "TERM\n"},
    {"alrm", false, SIGALRM, "", SIGALRM, 0, "TERM\n"},
    {"pipe", false, SIGPIPE, "", SIGPIPE, 0, "TERM\n"},
    {"xcpu", false, SIGXCPU, "", SIGXCPU, 0, "TERM\n"},
    {"kill", false, SIGKILL, "", 0, 128 + SIGKILL, "TERM\n"},
    {"dosterm", true, SIGTERM, "", SIGTERM, 0, "TERM\n"},
    {"doshup", true, SIGHUP, "", SIGHUP, 0, "HUP\n"},
    {"dosusr1", true, SIGUSR1, "", SIGUSR1, 0, "TERM\n"},
    {"dospipe", true, SIGPIPE, "", SIGPIPE, 0, "TERM\n"},
    {"doskill", true, SIGKILL, "", 0, 128 + SIGKILL, "TERM\n"},
    {"dosctrlc", true, 0, "\x03", 0, 130, "INT\n"},
    {"dosctrlbackslash", true, 0, "\x1c", 0, 131, "QUIT\n"},
};

INSTANTIATE_TEST_SUITE_P(Signals, WhileAGameRuns, ::testing::ValuesIn(kGameSignals),
                         [](const auto& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace kvstage::e2e
