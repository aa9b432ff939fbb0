/*
 * Checks the name pattern with a table, then runs start-up over a directory of stale files,
 * look-alikes, other file types and a locked file. Names expected to survive are collected as
 * their entries are made. The final comparison is of the whole directory, so it catches a wrong
 * removal as well as a stale file left behind.
 */
#include "catalogue/staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "catalogue/stagefile.h"
#include "tests/support/catalogue.h"
#include "tests/support/savefaults.h"

namespace kvstage {
namespace {

using test::Names;
using test::ReplaceFile;

// ---- Staging names --------------------------------------------------------

TEST(StagingName, OnlyTheSavesOwnPattern) {
  // The 7- and 9-digit rows fail on length, 20 and 22 against 21; the upper-case and "g" rows have
  // the right length and fail in the digit loop.
  const struct {
    const char* name;
    bool staging;
  } cases[] = {
      {".kvstage-0123abcd.tmp", true},
      {".kvstage-ffffffff.tmp", true},
      {".kvstage-00000000.tmp", true},
      {".kvstage-0123ABCD.tmp", false},
      {".kvstage-0123abcg.tmp", false},
      {".kvstage-0123abc.tmp", false},
      {".kvstage-0123abcde.tmp", false},
      {".kvstage-0123abcd.TMP", false},
      {".kvstage-0123abcd.tmp~", false},
      {"kvstage-0123abcd.tmp", false},
      {".kvstage-0123abcd.tm", false},
      {".kvstage-0123abcdtmp", false},
      {".kvstage-0123 bcd.tmp", false},
      {".Kvstage-0123abcd.tmp", false},
      {"kvstage.stg", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isstaging(c.name), c.staging) << c.name;
  }
}

// ---- Staging files left by killed saves ----------------------------------------

// Start-up removes every staging file a killed save left, and nothing else.
TEST_F(ReplaceFile, StartUpRemovesOnlyStaleStagingFiles) {
  // Giving a file to another user takes root, so the foreign-owner case is left out of other runs.
  const bool root = ::geteuid() == 0;
  ASSERT_TRUE(dir_.write("A.DAT", ""));
  ASSERT_TRUE(dir_.write(".kvstage-0123abcd.tmp", "stale"));
  ASSERT_TRUE(dir_.write(".kvstage-ffffffff.tmp", "stale"));
  Names kept = {"A.DAT", kStageFileName};
  const auto keep = [&](const std::string& name) { kept.push_back(name); };
  for (const char* name :
       {".kvstage-0123ABCD.tmp", ".kvstage-0123abc.tmp", ".kvstage-0123abcd.tmp~",
        "kvstage-0123abcd.tmp", ".kvstage-0123abcd.TMP", ".kvstage-0123abcg.tmp"}) {
    ASSERT_TRUE(dir_.write(name, "look-alike"));
    keep(name);
  }
  ASSERT_EQ(::mkdir(dir_.file(".kvstage-00000001.tmp").c_str(), 0755), 0);
  keep(".kvstage-00000001.tmp");
  // The link has a valid staging name and leads to a regular file of this user: following it would
  // pass the type and owner checks.
  ASSERT_EQ(::symlink("A.DAT", dir_.file(".kvstage-00000002.tmp").c_str()), 0);
  keep(".kvstage-00000002.tmp");
  ASSERT_EQ(::mkfifo(dir_.file(".kvstage-00000003.tmp").c_str(), 0644), 0);
  keep(".kvstage-00000003.tmp");
  if (root) {
    ASSERT_TRUE(dir_.write(".kvstage-00000004.tmp", "another user's"));
    ASSERT_EQ(::chown(dir_.file(".kvstage-00000004.tmp").c_str(), 65534, 65534), 0);
    keep(".kvstage-00000004.tmp");
  }
  // A save in progress holds its staging file locked.
  ASSERT_TRUE(dir_.write(".kvstage-00000005.tmp", "in progress"));
  // A flock lock belongs to the open file description, so this one conflicts with start-up's own
  // open even within one process. It must stay open until start-up returns.
  const int held = ::open(dir_.file(".kvstage-00000005.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  keep(".kvstage-00000005.tmp");
  // The literal is split after the mark because "A" is a hex digit and would otherwise join the
  // escape.
  ASSERT_TRUE(dir_.write(kStageFileName,
                         "\x01"
                         "A.DAT\r\n!"));

  EXPECT_EQ(test::startin(dir_), 1);
  ::close(held);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(dir_.names(), kept);
}

}  // namespace
}  // namespace kvstage
