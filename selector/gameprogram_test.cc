// The game program's kind, the DOS name rule and the lookup, on bytes and
// listings held in memory.

#include "selector/gameprogram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/listeddirectory.h"

namespace kvstage {
namespace {

using namespace std::string_literals;

// An MZ header of 64 bytes whose new-header offset (at 0x3C) is `offset`,
// then `rest`.
std::string mz(uint32_t offset, const std::string& rest = "", const char* magic = "MZ") {
  std::string bytes = magic + std::string(0x3A, '\x90');
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(offset >> (8 * i) & 0xFF);
  return bytes + rest;
}

ProgramKind kindofbytes(const std::string& bytes) {
  return programkind(bytes.size(), [&](uint64_t offset, size_t count) {
    return offset >= bytes.size() ? std::string() : bytes.substr(offset, count);
  });
}

TEST(ProgramKind, ToldByTheFirstBytesAndAnyPeHeader) {
  struct Case {
    const char* what;
    std::string bytes;
    ProgramKind kind;
  };
  const Case cases[] = {
      {"ELF",
       "\x7f"
       "ELF\x02\x01\x01"s +
           std::string(100, '\0'),
       ProgramKind::native},
      {"a script", "#!/bin/sh\nexit 0\n", ProgramKind::native},
      {"text", "MOUNT C .\r\n", ProgramKind::native},
      {"empty", "", ProgramKind::native},
      {"one byte", "M", ProgramKind::native},
      {"lower-case mz", "mz" + std::string(100, '\0'), ProgramKind::native},
      {"MZ alone", "MZ", ProgramKind::dos},
      {"MZ, header cut short", mz(0x40).substr(0, 0x3F), ProgramKind::dos},
      {"MZ", mz(0x40, std::string(200, '\xCD')), ProgramKind::dos},
      {"ZM", mz(0x40, std::string(200, '\xCD'), "ZM"), ProgramKind::dos},
      {"MZ with an offset of 0", mz(0), ProgramKind::dos},
      {"MZ with a PE header", mz(0x80, std::string(0x40, '\0') + "PE\0\0"s + "\x4c\x01"),
       ProgramKind::windows},
      {"ZM with a PE header", mz(0x40, "PE\0\0"s, "ZM"), ProgramKind::windows},
      {"PE signature at the very end", mz(0x40, "PE\0\0"s), ProgramKind::windows},
      {"PE signature cut short", mz(0x40, "PE\0"s), ProgramKind::dos},
      {"MZ with an NE header", mz(0x40, "NE\0\0"s), ProgramKind::dos},
      {"PE without its zero bytes", mz(0x40, "PEPE"), ProgramKind::dos},
      {"MZ with an offset past the end", mz(0x10000, "PE\0\0"s), ProgramKind::dos},
      {"MZ with the largest offset", mz(0xFFFFFFFF), ProgramKind::dos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kindofbytes(c.bytes), c.kind) << c.what;
  }
}

TEST(DosName, OnlyNamesTheEmulatorsShellPassesOnAsTheyAre) {
  struct Case {
    std::string name;
    bool dos;
  };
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
    EXPECT_EQ(findgame(dir), c.found) << ::testing::PrintToString(c.names);
  }
}

TEST(DosTwin, IsAnotherFileOfTheSameNameInAnotherCase) {
  struct Case {
    std::vector<std::string> names;
    const char* name;
    std::optional<std::string> twin;
  };
  const Case cases[] = {
      {{"a.dat", "A.DAT"}, "a.dat", "A.DAT"},
      {{"a.dat", "A.DAT"}, "A.DAT", "a.dat"},
      {{"a.dat", "b.dat", "A.Dat"}, "a.dat", "A.Dat"},
      {{"a.dat", "b.dat"}, "a.dat", std::nullopt},
      {{"a.dat", "aa.dat", "a.dat.bak"}, "a.dat", std::nullopt},
  };
  for (const Case& c : cases) {
    ListedDirectory dir(c.names);
    EXPECT_EQ(dostwin(dir, c.name), c.twin) << c.name;
  }
}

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
    EXPECT_EQ(findconf(dir), c.found);
  }
}

TEST(DosBatch, RunsTheGameThenLaddersItsErrorlevelIntoTheStatusFile) {
  const std::string batch = dosbatch("Krivolan.Exe", "CAVE1.DAT");
  EXPECT_TRUE(batch.starts_with("@ECHO OFF\r\nC:\r\nKrivolan.Exe -dat CAVE1.DAT\r\nSET V=0\r\n"))
      << batch;
  EXPECT_NE(batch.find("\r\nIF ERRORLEVEL 1 SET V=1\r\nIF ERRORLEVEL 2 SET V=2\r\n"),
            std::string::npos);
  EXPECT_TRUE(batch.ends_with("IF ERRORLEVEL 255 SET V=255\r\nECHO %V%>Y:\\STATUS.TXT\r\nEXIT\r\n"))
      << batch;
  EXPECT_EQ(batch.find('>'), batch.rfind('>')) << "one redirection only";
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
  EXPECT_EQ(dosboxarguments({"dosbox"}, std::nullopt, "/tmp/kvstage.ab12CD"),
            (std::vector<std::string>{"dosbox", "-c", "MOUNT C .", "-c",
                                      "MOUNT Y /tmp/kvstage.ab12CD", "-c", "Y:\\KVSTAGE.BAT"}));
  EXPECT_EQ(
      dosboxarguments({"dosbox", "-fullscreen"}, "DOSBOX.CONF", "/t/d"),
      (std::vector<std::string>{"dosbox", "-fullscreen", "-conf", "DOSBOX.CONF", "-noautoexec",
                                "-c", "MOUNT C .", "-c", "MOUNT Y /t/d", "-c", "Y:\\KVSTAGE.BAT"}));
}

}  // namespace
}  // namespace kvstage
