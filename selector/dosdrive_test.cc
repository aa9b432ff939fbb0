// The private drive DOSBox mounts, made and removed in the real /tmp.

#include "selector/dosdrive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kvstage {
namespace {

namespace fs = std::filesystem;

// The refused rows each break one rule: no leading slash, or a blank, semicolon, percent sign or
// byte past ASCII somewhere after it. One such character sends the whole path to /tmp.
TEST(DriveBase, IsTmpdirOnlyWhereADosboxCommandTakesItAsItIs) {
  const struct {
    const char* tmpdir;
    const char* base;
  } cases[] = {
      {"/var/tmp", "/var/tmp"},
      {"/run/user/1000/tmp-dir_2.x", "/run/user/1000/tmp-dir_2.x"},
      {"", "/tmp"},
      {"relative/tmp", "/tmp"},
      {"/tmp/a b", "/tmp"},
      {"/tmp/a;b", "/tmp"},
      {"/tmp/%x%", "/tmp"},
      {"/tmp/caf\xC3\xA9", "/tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(drivebase(c.tmpdir), c.base) << c.tmpdir;
}

// The inner block ends the drive's life before the last check, while path outlives it.
TEST(DosDrive, IsPrivateAndGoesWithEverythingInIt) {
  std::string path;
  {
    DosDrive drive("/tmp");
    ASSERT_EQ(drive.error(), 0);
    path = drive.path();
    EXPECT_TRUE(path.starts_with("/tmp/kvstage.")) << path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(drive.write("KVSTAGE.BAT", "EXIT\r\n"), 0);
    // Written without write(), as DOSBox would: the destructor must remove files the class did not
    // make. The temporary stream closes at the end of the statement.
    std::ofstream(path + "/STATUS.TXT") << "42\r\n";
  }
  EXPECT_FALSE(fs::exists(path));
}

// With no directory made, write() hands back the constructor's errno and number() stops at the
// empty path.
TEST(DosDrive, ThatCannotBeMadeSaysWhy) {
  DosDrive drive("/nonexistent/dir");
  EXPECT_EQ(drive.error(), ENOENT);
  EXPECT_NE(drive.write("KVSTAGE.BAT", "EXIT\r\n"), 0);
  EXPECT_EQ(drive.number("STATUS.TXT"), std::nullopt);
}

TEST(DosDrive, ReadsTheNumberDosWrote) {
  const struct {
    const char* file;  // as DOS named it
    std::optional<std::string> text;
    std::optional<int> number;
  } cases[] = {
      {"STATUS.TXT", "0\r\n", 0},
      {"STATUS.TXT", "42\r\n", 42},
      {"STATUS.TXT", "255\r\n", 255},
      {"status.txt", "7", 7},
      {"STATUS.TXT", "\r\n", std::nullopt},
      {"STATUS.TXT", "ECHO is off.\r\n", std::nullopt},
      {"STATUS.TXT", "256\r\n", std::nullopt},
      {"STATUS.TXT", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    DosDrive drive("/tmp");
    ASSERT_EQ(drive.error(), 0);
    // The file's name may differ in case from the one asked for, as "status.txt" does; a case
    // without text makes no file at all.
    if (c.text) std::ofstream(drive.path() + "/" + c.file) << *c.text;
    EXPECT_EQ(drive.number("STATUS.TXT"), c.number) << c.text.value_or("none");
  }
}

// The log mixes both line ends and has none after "seven", which still counts as a line.
TEST(LastLines, AreTheFileEndsLinesWithoutTheirEnds) {
  DosDrive drive("/tmp");
  ASSERT_EQ(drive.write("log", "one\ntwo\r\nthree\nfour\nfive\nsix\nseven"), 0);
  const std::string log = drive.path() + "/log";
  // Seven lines less the last five: "one" and "two" are dropped.
  EXPECT_EQ(lastlines(log, 5), (std::vector<std::string>{"three", "four", "five", "six", "seven"}));
  EXPECT_EQ(lastlines(log, 10).size(), 7u);
  EXPECT_EQ(lastlines(log, 10)[1], "two");
  EXPECT_TRUE(lastlines(drive.path() + "/none", 5).empty());
}

}  // namespace
}  // namespace kvstage
