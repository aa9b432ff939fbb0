#include "system/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/tempdir.h"

namespace kvstage {
namespace {

// Every regular file, or link to one, whose name is wanted, in the order
// the directory gives; directories, links to nothing and unwanted names are
// not told, and found() ends the scan.
TEST(CurrentDirectoryScan, TellsTheWantedRegularFilesInDirectoryOrder) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  for (const char* name : {"A.DAT", "B.DAT", "C.TXT"}) ASSERT_TRUE(tmp.write(name, ""));
  ASSERT_EQ(::mkdir(tmp.file("D.DAT").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("A.DAT", tmp.file("E.DAT").c_str()), 0);
  ASSERT_EQ(::symlink("nothing", tmp.file("F.DAT").c_str()), 0);
  const test::InDirectory cwd(tmp.path());
  CurrentDirectory dir;
  const auto dat = [](std::string_view name) { return name.ends_with(".DAT"); };
  std::vector<std::string> found;
  EXPECT_FALSE(dir.scan(dat, [&](std::string_view name) {
    found.emplace_back(name);
    return true;
  }));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"A.DAT", "B.DAT", "E.DAT"}));
  int told = 0;
  EXPECT_FALSE(dir.scan(dat, [&](std::string_view) { return ++told < 2; }));
  EXPECT_EQ(told, 2) << "found() ends the scan";
}

// A name is held exactly where a scan would tell it: a regular file or a
// link to one, in its own case, and neither a directory, a link to nothing
// nor a FIFO.
TEST(CurrentDirectoryHolds, ANameExactlyWhereTheScanWouldTellIt) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(tmp.write("A.DAT", ""));
  ASSERT_EQ(::mkdir(tmp.file("D.DAT").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("A.DAT", tmp.file("E.DAT").c_str()), 0);
  ASSERT_EQ(::symlink("nothing", tmp.file("F.DAT").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp.file("G.DAT").c_str(), 0644), 0);
  const test::InDirectory cwd(tmp.path());
  CurrentDirectory dir;
  std::vector<std::string> scanned;
  EXPECT_FALSE(dir.scan([](std::string_view) { return true; },
                        [&](std::string_view name) {
                          scanned.emplace_back(name);
                          return true;
                        }));
  for (const char* name : {"A.DAT", "a.dat", "D.DAT", "E.DAT", "F.DAT", "G.DAT", "H.DAT"}) {
    const bool told = std::find(scanned.begin(), scanned.end(), name) != scanned.end();
    EXPECT_EQ(dir.holds(name), told) << name;
  }
  EXPECT_TRUE(dir.holds("E.DAT"));
  EXPECT_FALSE(dir.holds("G.DAT"));
}

// The current directory without read permission: opendir's own error.
TEST(CurrentDirectoryScan, WithoutReadPermissionSaysWhy) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(tmp.write("A.DAT", ""));
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0311), 0);
  const test::InDirectory cwd(tmp.path());
  const test::AsOrdinaryUser user(tmp);
  ASSERT_TRUE(user.ok());
  CurrentDirectory dir;
  int seen = 0;
  const Failure failed = dir.scan([](std::string_view) { return true; },
                                  [&](std::string_view) {
                                    ++seen;
                                    return true;
                                  });
  EXPECT_EQ(failed.error, EACCES);
  EXPECT_EQ(failed.step, FailStep::scan);
  EXPECT_EQ(seen, 0);
}

}  // namespace
}  // namespace kvstage
