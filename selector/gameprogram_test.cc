// The DOS name rule and the lookup on listings held in memory, and the game
// as found in a real directory with the kind its first bytes tell.

#include "selector/gameprogram.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process/launcher.h"
#include "tests/gamedir.h"
#include "tests/support/listeddirectory.h"

namespace kvstage {
namespace {

using namespace std::string_literals;

// Each row pins one clause of isdosname, with near misses beside the refusals. COM1 to COM9 are
// refused, yet COM0 and COM10 pass, since the device check wants a base of exactly four characters
// ending in 1 to 9. DAT.CON passes because the device names are compared with the base alone,
// never with the extension.
TEST(DosName, OnlyNamesTheEmulatorsShellPassesOnAsTheyAre) {
  struct Case {
    // A std::string, not a C string: the row with a NUL inside would otherwise shrink to "A",
    // which is a good DOS name, and the test would fail.
    std::string name;
    bool dos;
  };
  // "!#$&'()-.@^_" sits right at both limits, 8 characters before the point and 3 after it;
  // "#$&'()-@^_.DAT" uses allowed characters too but has a base of 10, so it fails on length
  // alone. The literal "\xE4" "1.\x81" is in two pieces because a hex escape takes in every hex
  // digit that follows, and the 1 would become part of it.
  const Case cases[] = {
      {"CAVE1.DAT", true},
      {"cave1.dat", true},
      {"ABCDEFGH.DAT", true},
      {"A.D", true},
      {"ABCDEFGH", true},
      {"!#$&'()-.@^_", true},
      {"#$&'()-@^_.DAT", false},
      {"`{}~.DAT", true},
      {"\x80\xFF.DAT"s, false},
      {"\xE4"
       "1.\x81"s,
       false},
      {"CAF\xC3\x89.DAT"s, false},
      {"\x82.DAT"s, false},
      {"CON.DAT", false},
      {"nul.dat", false},
      {"Com1.Dat", false},
      {"LPT2.DAT", false},
      {"PRN.DAT", false},
      {"AUX.DAT", false},
      {"CLOCK$.DAT", false},
      {"EMMXXXX0.DAT", false},
      {"emmxxxx0", false},
      {"MSCD001.DAT", false},
      {"EMMXXXX1.DAT", true},
      {"MSCD0001.DAT", true},
      {"con", false},
      {"COM9.X", false},
      {"CONS.DAT", true},
      {"COM0.DAT", true},
      {"COM10.DAT", true},
      {"LPT.DAT", true},
      {"XCON.DAT", true},
      {"DAT.CON", true},
      {"ABCDEFGHI.DAT", false},
      {"A.DATA", false},
      {".DAT", false},
      {"A.", false},
      {"", false},
      {"A>B.DAT", false},
      {"A<B.DAT", false},
      {"A|B.DAT", false},
      {"A%PATH%.DAT", false},
      {"A%.DAT", false},
      {"A.B.DAT", false},
      {"A;B.DAT", false},
      {"A\"B.DAT", false},
      {"A+B.DAT", false},
      {"A B.DAT", false},
      {"A,B.DAT", false},
      {"A=B.DAT", false},
      {"A[B.DAT", false},
      {"A*.DAT", false},
      {"A?.DAT", false},
      {"A/B.DAT", false},
      {"A\\B.DAT", false},
      {"A:B.DAT", false},
      {"A\x7f.DAT", false},
      {"A\tB.DAT", false},
      {"A\0B.DAT"s, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isdosname(c.name), c.dos) << c.name;
  }
}

TEST(FindGame, TakesTheExactNameElseTheFirstInAnyCase) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> found;
  };
  // In the fourth row KRIVOLAN.EXE is kept first, Krivolan.Exe does not displace it, krivolan.exe
  // does because it is exact, and from then on the matcher wants nothing, so kRIVOLAN.EXE is
  // passed over. The last row holds names that merely contain or resemble the wanted one: the
  // comparison is of whole names.
  const Case cases[] = {
      {{"krivolan.exe"}, "krivolan.exe"},
      {{"A.DAT", "KRIVOLAN.EXE"}, "KRIVOLAN.EXE"},
      {{"Krivolan.Exe", "KRIVOLAN.EXE"}, "Krivolan.Exe"},
      {{"KRIVOLAN.EXE", "Krivolan.Exe", "krivolan.exe", "kRIVOLAN.EXE"}, "krivolan.exe"},
      {{}, std::nullopt},
      {{"krivolan.ex", "krivolan.exe.dat", " krivolan.exe", "krivolan", "krivolan.com"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    ListedDirectory dir(c.names);
    EXPECT_EQ(scangame(dir, "").game, c.found) << ::testing::PrintToString(c.names);
    // With a level given and no twin of it in the listing, the scan cannot stop early and runs on
    // past the exact name. The game found must still be the same as in the scan without a level.
    EXPECT_EQ(scangame(dir, "A.DAT").game, c.found) << "beside a level";
  }
}

TEST(DosTwin, IsAnotherFileOfTheSameNameInAnotherCase) {
  struct Case {
    std::vector<std::string> names;
    const char* name;
    std::optional<std::string> twin;
  };
  // The level's own entry is in each listing and must not count as its own twin. The first two
  // rows swap the roles of the same two files, so neither spelling is preferred.
  const Case cases[] = {
      {{"a.dat", "A.DAT"}, "a.dat", "A.DAT"},
      {{"a.dat", "A.DAT"}, "A.DAT", "a.dat"},
      {{"a.dat", "b.dat", "A.Dat"}, "a.dat", "A.Dat"},
      {{"a.dat", "b.dat"}, "a.dat", std::nullopt},
      {{"a.dat", "aa.dat", "a.dat.bak"}, "a.dat", std::nullopt},
  };
  for (const Case& c : cases) {
    ListedDirectory dir(c.names);
    EXPECT_EQ(scangame(dir, c.name).twin, c.twin) << c.name;
  }
}

TEST(DosAlias, IsALongNameWhereTheLevelHasTheFormOfAnAlias) {
  struct Case {
    std::vector<std::string> names;
    const char* name;
    std::optional<std::string> alias;
  };
  // For ABCDEF~1.DAT the stem is ABCDEF. LONGNAMEX.DAT has nine characters before the point, so it
  // is not 8.3 and is held as the first candidate; abcdefgh.data, with its four-letter extension,
  // is not 8.3 either and starts with the stem, so it wins though it comes later. Where every
  // other name is 8.3 there is no alias to fear. ABC~X and ABC~ lack the digits after the tilde,
  // so they have no alias form and long names beside them do not matter.
  const Case cases[] = {
      {{"ABCDEF~1.DAT", "ABCDEFGHXYZ.DAT"}, "ABCDEF~1.DAT", "ABCDEFGHXYZ.DAT"},
      {{"ABCDEF~1.DAT", "abcdefghijkl.dat"}, "ABCDEF~1.DAT", "abcdefghijkl.dat"},
      {{"ABCDEF~1.DAT", "LONGNAMEX.DAT", "abcdefgh.data"}, "ABCDEF~1.DAT", "abcdefgh.data"},
      {{"ABCDEF~1.DAT", "LONGNAMEX.DAT"}, "ABCDEF~1.DAT", "LONGNAMEX.DAT"},
      {{"A~12.DAT", "A B.DAT"}, "A~12.DAT", "A B.DAT"},
      {{"A~1", "A.B.C"}, "A~1", "A.B.C"},
      {{"ABCDEF~1.DAT", "ABCDEFGH.DAT", "A.DAT"}, "ABCDEF~1.DAT", std::nullopt},
      {{"{ICE}~3.Dat", "lava-2.dat", "A_B#(1).DAT"}, "{ICE}~3.Dat", std::nullopt},
      {{"ABC~X.DAT", "ABCDEFGHXYZ.DAT"}, "ABC~X.DAT", std::nullopt},
      {{"ABC~.DAT", "ABCDEFGHXYZ.DAT"}, "ABC~.DAT", std::nullopt},
      {{"ABCDEFGH.DAT", "ABCDEFGHXYZ.DAT"}, "ABCDEFGH.DAT", std::nullopt},
  };
  for (const Case& c : cases) {
    ListedDirectory dir(c.names);
    EXPECT_EQ(scangame(dir, c.name).alias, c.alias) << ::testing::PrintToString(c.names);
  }
}

// The configuration goes through the same matcher as the game, so the rows only need to show that
// it looks for its own name and keeps the same preference for the exact one.
TEST(FindConf, TakesTheExactNameElseTheFirstInAnyCase) {
  const struct {
    std::vector<std::string> names;
    std::optional<std::string> found;
  } cases[] = {
      {{"dosbox.conf"}, "dosbox.conf"},
      {{"DOSBOX.CONF"}, "DOSBOX.CONF"},
      {{"DOSBOX.CONF", "dosbox.conf"}, "dosbox.conf"},
      {{"dosbox.cfg", "dosbox.conf.bak"}, std::nullopt},
  };
  for (const auto& c : cases) {
    ListedDirectory dir(c.names);
    EXPECT_EQ(scangame(dir, "A.DAT").conf, c.found);
  }
}

// A listing that counts its scans.
class CountedDirectory : public ListedDirectory {
 public:
  using ListedDirectory::ListedDirectory;
  // Counts calls, not names, and leaves the listing itself to the base class, so the answers are
  // those of a plain ListedDirectory.
  Failure scan(NameFilter wanted, NameSink found) override {
    ++scans;
    return ListedDirectory::scan(wanted, found);
  }
  int scans = 0;
};

// Each answer holds whatever comes before or after the others: the exact
// names of the game and the configuration do not end the scan while a twin
// or an alias may still come.
TEST(ScanGame, AnswersTheGameTheConfigurationTheTwinAndTheAliasInOneScan) {
  struct Case {
    std::vector<std::string> names;
    const char* level;
    GameFiles files;
  };
  // In the first row dosbox.conf is itself not 8.3, having a four-letter extension, so it becomes
  // the alias's first candidate until "Cavern long.dat", which starts with the stem CAVE, replaces
  // it. In the third row the game and the configuration are exact after two names, yet the scan
  // must go on to reach the twin A.DAT; "other long name" is no alias there, as a.dat has no alias
  // form. In the last row an empty level switches off both twin and alias.
  const Case cases[] = {
      {{"krivolan.exe", "dosbox.conf", "CAVE~1.DAT", "cave~1.dat", "Cavern long.dat"},
       "CAVE~1.DAT",
       {"krivolan.exe", "dosbox.conf", "cave~1.dat", "Cavern long.dat"}},
      {{"Cavern long.dat", "KRIVOLAN.EXE", "DosBox.Conf", "krivolan.exe", "CAVE~1.DAT"},
       "CAVE~1.DAT",
       {"krivolan.exe", "DosBox.Conf", std::nullopt, "Cavern long.dat"}},
      {{"krivolan.exe", "dosbox.conf", "a.dat", "other long name", "A.DAT"},
       "a.dat",
       {"krivolan.exe", "dosbox.conf", "A.DAT", std::nullopt}},
      {{"A.DAT", "a.dat"}, "", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    CountedDirectory dir(c.names);
    const GameFiles files = scangame(dir, c.level);
    // The directory is made anew for each row, so the count starts at 0 and exactly one scan must
    // have given all four answers.
    EXPECT_EQ(dir.scans, 1);
    EXPECT_EQ(files.game, c.files.game);
    EXPECT_EQ(files.conf, c.files.conf);
    EXPECT_EQ(files.twin, c.files.twin);
    EXPECT_EQ(files.alias, c.files.alias);
  }
}

TEST(DosBatch, MountsTheGameRunsItThenLaddersItsErrorlevelIntoTheStatusFile) {
  const std::string batch = dosbatch("Krivolan.Exe", "CAVE1.DAT");
  EXPECT_TRUE(
      batch.starts_with("@ECHO OFF\r\nMOUNT -u C >NUL\r\nMOUNT C . >NUL\r\n"
                        "IF NOT EXIST C:\\Krivolan.Exe GOTO NOGAME\r\nC:\r\nCD \\\r\n"
                        "Krivolan.Exe -dat CAVE1.DAT\r\nSET V=0\r\n"))
      << batch;
  // The steps must rise: for an errorlevel of 2 the tests for 1 and 2 both hold, and V ends as 2
  // only because the higher one is set last.
  EXPECT_NE(batch.find("\r\nIF ERRORLEVEL 1 SET V=1\r\nIF ERRORLEVEL 2 SET V=2\r\n"),
            std::string::npos);
  EXPECT_TRUE(
      batch.ends_with("IF ERRORLEVEL 255 SET V=255\r\nECHO %V%>Y:\\STATUS.TXT\r\nEXIT\r\n"
                      ":NOGAME\r\nECHO NOGAME>Y:\\STATUS.TXT\r\nEXIT\r\n"))
      << batch;
  size_t lines = 0;
  // The walk relies on the batch ending in a newline: find then gives the last index, and one more
  // equals the size, which ends the loop. Without it find would give npos, and npos + 1 wraps to
  // 0, so the walk would begin again.
  for (size_t at = 0; at < batch.size(); at = batch.find('\n', at) + 1) {
    const std::string line = batch.substr(at, batch.find('\n', at) - at);
    if (line.starts_with("IF ")) {
      EXPECT_EQ(line.find('>'), std::string::npos) << line;
    }
    ++lines;
  }
  // The ladder alone has 255 lines, so this shows that the walk went through it and that the check
  // on IF lines was not passed for want of lines.
  EXPECT_GT(lines, 255u);
}

TEST(DosStatus, IsTheErrorlevelOrThatTheGameWasNotThere) {
  const struct {
    const char* text;
    bool nogame;
    std::optional<int> errorlevel;
  } cases[] = {
      {"0\r\n", false, 0},
      {"42\r\n", false, 42},
      {"255\r\n", false, 255},
      {"7", false, 7},
      {"NOGAME\r\n", true, std::nullopt},
      {"\r\n", false, std::nullopt},
      {"ECHO is off.\r\n", false, std::nullopt},
      {"256\r\n", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const DosStatus status = dosstatus(c.text);
    EXPECT_EQ(status.nogame, c.nogame) << c.text;
    EXPECT_EQ(status.errorlevel, c.errorlevel) << c.text;
  }
}

TEST(EmulatorWords, SplitAtBlanksWithNoShell) {
  const struct {
    const char* value;
    std::vector<std::string> words;
  } cases[] = {
      {"dosbox", {"dosbox"}},
      {"dosbox -fullscreen", {"dosbox", "-fullscreen"}},
      {"  /opt/dosbox-x\t-nopromptfolder  ", {"/opt/dosbox-x", "-nopromptfolder"}},
      {"'a b' \"c\"", {"'a", "b'", "\"c\""}},
      {"   ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(emulatorwords(c.value), c.words) << c.value;
}

TEST(DosboxArguments, MountTheGameAndTheBatchAndSkipAGameConfsAutoexec) {
  // The order matters: the player's words stay in front, and the drive letter is unmounted before
  // it is mounted, so that the batch is run from the private directory.
  EXPECT_EQ(dosboxarguments({"dosbox"}, std::nullopt, "/tmp/kvstage-1.ab12CD"),
            (std::vector<std::string>{"dosbox", "-userconf", "-c", "MOUNT -u Y >NUL", "-c",
                                      "MOUNT Y /tmp/kvstage-1.ab12CD", "-c", "Y:\\KVSTAGE.BAT"}));
  EXPECT_EQ(dosboxarguments({"dosbox", "-fullscreen"}, "DOSBOX.CONF", "/t/d"),
            (std::vector<std::string>{"dosbox", "-fullscreen", "-conf", "DOSBOX.CONF",
                                      "-noautoexec", "-c", "MOUNT -u Y >NUL", "-c", "MOUNT Y /t/d",
                                      "-c", "Y:\\KVSTAGE.BAT"}));
}

namespace fs = std::filesystem;

// The game as found in the directory at path, with its kind as the launcher
// reads it: 0 when there is none, else 10 plus the kind. Looked for in a
// child process, which alone changes its current directory.
int foundkind(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The change of directory comes before the lookup because the game's bare name is then opened
    // relative to it. 90 marks a failed change; it stays apart from the results as long as 10 plus
    // a kind is below it.
    if (chdir(path.c_str()) != 0) _exit(90);
    CurrentDirectory dir;
    const std::optional<std::string> game = scangame(dir, "").game;
    if (!game) _exit(0);
    ExecLauncher launcher;
    // _exit, not exit: the child holds a copy of the test program's buffers and exit handlers,
    // which must not be flushed or run a second time.
    _exit(10 + static_cast<int>(launcher.kindof(*game)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An MZ header whose new-header offset is `offset`, then `rest`.
std::string mzfile(uint32_t offset, const std::string& rest = "", const char* magic = "MZ") {
  // Two bytes of magic and 0x3A zeros make 0x3C, where the header keeps its offset field. The four
  // bytes added next, lowest first, bring the length to 0x40, so an offset of 0x40 points at the
  // first byte of `rest`.
  std::string bytes = magic + std::string(0x3A, '\0');
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(offset >> (8 * i) & 0xFF);
  return bytes + rest;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GameOnDisk, IsFoundAndItsKindToldFromTheFile) {
  // The running test program serves as a real ELF file; its first 4096 bytes are enough to tell
  // the kind.
  const std::string elf = slurp("/proc/self/exe").substr(0, 4096);
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: a directory
    std::optional<ProgramKind> kind;     // nullopt: no game found
  };
  // The PE strings need the s suffix, or they would end at their first NUL. An offset of
  // 0x7FFFFFFF lies far past the 68 bytes of its file, so no PE signature can be read there and
  // the program counts as a DOS one.
  const Case cases[] = {
      {"ELF", elf, ProgramKind::native},
      {"a script", "#!/bin/sh\nexit 42\n"s, ProgramKind::native},
      {"MZ", mzfile(0x40, std::string(100, '\xCD')), ProgramKind::dos},
      {"ZM", mzfile(0x40, std::string(100, '\xCD'), "ZM"), ProgramKind::dos},
      {"MZ with a PE header", mzfile(0x40, "PE\0\0\x4c\x01"s), ProgramKind::windows},
      {"MZ with an offset past the end", mzfile(0x7FFFFFFF, "PE\0\0"s), ProgramKind::dos},
      {"one byte", "M"s, ProgramKind::native},
      {"empty", ""s, ProgramKind::native},
      {"a directory", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    for (const bool link : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (link ? ", through a link" : ""));
      const fixture::GameDir dir({});
      const std::string file = link ? "game.bin" : "krivolan.exe";
      if (c.content) {
        dir.add(file, *c.content);
      } else {
        fs::create_directory(dir.path() + "/" + file);
      }
      // The link is in capitals while its target has an unrelated name: the match must go by the
      // link's name and the kind by the target's content. In the directory row the link leads to a
      // folder and must not count as a game.
      if (link) fs::create_symlink("game.bin", dir.path() + "/KRIVOLAN.EXE");
      EXPECT_EQ(foundkind(dir.path()), c.kind ? 10 + static_cast<int>(*c.kind) : 0);
    }
  }
}

// The exact name normally wins, but a folder is no candidate, so it must neither be taken nor stop
// the search before KRIVOLAN.EXE.
TEST(GameOnDisk, AFolderOfTheExactNameGivesWayToAProgramInAnotherCase) {
  const fixture::GameDir dir({});
  fs::create_directory(dir.path() + "/krivolan.exe");
  dir.add("KRIVOLAN.EXE", mzfile(0x40, std::string(64, '\xCD')));
  EXPECT_EQ(foundkind(dir.path()), 10 + static_cast<int>(ProgramKind::dos));
}

TEST(GameOnDisk, ALinkToNothingIsNoGame) {
  const fixture::GameDir dir({});
  fs::create_symlink("missing.exe", dir.path() + "/krivolan.exe");
  // 0 means that no game was found; a failed change of directory would have given 90 instead.
  EXPECT_EQ(foundkind(dir.path()), 0);
}

}  // namespace
}  // namespace kvstage
