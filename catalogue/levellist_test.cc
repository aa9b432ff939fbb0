/*
 * Runs getlevels over real temporary directories and over fixed listings, and checks which names
 * become levels, their order, numbers and marks, what is counted as left out, and what a failed
 * read leaves. The disk tests make files, then let the fixture's scan enter the directory and
 * build the list from a store holding the given stage bytes. Since the order of a real directory
 * is not known beforehand, they compare with a readdir of the same directory, or sort or map the
 * names first.
 */
#include "catalogue/levellist.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <iterator>
#include <map>

#include "catalogue/runmarks.h"
#include "catalogue/stagefile.h"
#include "tests/support/catalogue.h"

namespace kvstage {
namespace {

// ---- Which names are level names ---------------------------------------

struct NameCase {
  std::string name;
  // Whether a directory holding just this name gives a list of one level.
  bool level;
};

class IsLevelName : public ::testing::TestWithParam<NameCase> {};

// The scan lists a level name, and leaves any other dat name out.
TEST_P(IsLevelName, TellsALevelNameFromAnyOtherName) {
  ListedDirectory dir({GetParam().name});
  test::MemoryStore store;
  const LevelScan scan = getlevels(dir, store);
  EXPECT_EQ(scan.levels.size(), GetParam().level ? 1 : 0);
}

// ABCDEFGH.DAT fills the 12 bytes of kNameMax and ABCDEFGHI.DAT is one over. A.B.DAT passes
// because only the last four bytes are matched, while .DAT matches them too but is refused as
// hidden.
INSTANTIATE_TEST_SUITE_P(
    Names, IsLevelName,
    ::testing::Values(
        NameCase{"A.DAT", true}, NameCase{"a.dat", true}, NameCase{"B.Dat", true},
        NameCase{"c.dAT", true}, NameCase{"ABCDEFGH.DAT", true}, NameCase{"ABCDEFGHI.DAT", false},
        NameCase{"A.B.DAT", true}, NameCase{"!A.DAT", true}, NameCase{"\x82.DAT", true},
        NameCase{"\x90\xFF.DAT", true}, NameCase{"\x80\x9F.DAT", true}, NameCase{".DAT", false},
        NameCase{".H.DAT", false}, NameCase{"DAT", false}, NameCase{"A.DA", false},
        NameCase{"A.DATA", false}, NameCase{"ADAT", false}, NameCase{"A.DAT.BAK", false},
        NameCase{"A.DAT~", false}, NameCase{"A B.DAT", false}, NameCase{"A\tB.DAT", false},
        NameCase{"A\nB.DAT", false}, NameCase{"A\x01.DAT", false}, NameCase{"A\x1A.DAT", false},
        NameCase{"A\x7F.DAT", false}, NameCase{"A\r.DAT", false}, NameCase{"", false}),
    [](const auto& p) { return "name" + std::to_string(p.index); });

using test::Entries;
using test::entries;
using test::List;
using test::samename;
using namespace std::string_literals;

std::vector<std::string> names(const LevelList& l) {
  std::vector<std::string> all;
  for (const level& rec : l) {
    // Reads up to the first NUL, which is there for a full name too: the field has 13 bytes and
    // append fills at most 12.
    all.emplace_back(rec.name);
  }
  return all;
}

// Every record's num is its position, from 1.
void expectnumbered(const LevelList& l) {
  int16_t k = 0;
  for (const level& rec : l) {
    EXPECT_EQ(rec.num, ++k) << rec.name;
  }
}

// ---- The scan of a real directory ---------------------------------------

class LevelListOnDisk : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on a directory that
  // was not made.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // ASSERT_TRUE returns from touch alone: the test is marked as failed but runs on with the file
  // absent.
  void touch(const std::string& name) const { ASSERT_TRUE(dir_.write(name, "")) << name; }

  // Builds the level list of the directory with the given stage mark file.
  List scan(std::optional<std::string> stagebytes = std::nullopt) {
    const test::InDirectory in(dir_.path());
    // This reads the working directory, so the test directory has to be entered before getlevels
    // runs.
    CurrentDirectory cwd;
    test::MemoryStore store(std::move(stagebytes));
    LevelScan loaded = getlevels(cwd, store);
    // Taken before the next line moves the list away, after which its size can no longer be relied
    // on.
    count_ = loaded.levels.size();
    return List(std::move(loaded.levels));
  }

  // The level names in the order readdir itself gives them.
  std::vector<std::string> readdirorder() const {
    std::vector<std::string> all;
    DIR* d = ::opendir(dir_.path().c_str());
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      // The same name rules as in getlevels, so a comparison with this checks the order and not
      // the rules. The kind of file is not looked at: a directory called X.DAT is returned as
      // well. The length check in isdatname must come first, as front needs a name that is not
      // empty.
      if (isdatname(name) && name.front() != '.' && haslevelbytes(name)) {
        all.emplace_back(e->d_name);
      }
    }
    ::closedir(d);
    return all;
  }

  test::TempDir dir_;
  // The levels the last scan listed; -1, which no list can have, until one has run.
  int count_ = -1;
};

TEST_F(LevelListOnDisk, EmptyDirectoryGivesNoList) {
  touch("README");
  // The store remembers a mark for A.DAT, but only files in the directory become levels, and
  // README is no dat name.
  const List bl = scan(
      "\x01"
      "A.DAT\r\n!"s);
  EXPECT_EQ(count_, 0);
  EXPECT_TRUE(bl.get().empty());
  EXPECT_EQ(numtolevel(1, bl.get()), nullptr);
  killlist(bl.get());  // releasing an empty list does nothing
  EXPECT_TRUE(bl.get().empty());
}

TEST_F(LevelListOnDisk, FollowsTheDirectoryOrder) {
  // Names whose hash order differs from any sorted order.
  for (int i = 0; i < 60; ++i) {
    // 101 is prime, so the 60 products leave 60 different remainders (0, 37, 74, 10 and so on) and
    // no file is made twice.
    touch("L" + std::to_string((i * 37) % 101) + ".DAT");
  }
  touch("NOTALEVEL.TXT");
  const List bl = scan();
  const auto expected = readdirorder();
  EXPECT_EQ(expected.size(), 60U);
  EXPECT_EQ(names(bl.get()), expected);
  EXPECT_EQ(count_, 60);
  expectnumbered(bl.get());
}

TEST_F(LevelListOnDisk, ListsOnlyRegularFilesAndLinksToThem) {
  touch("A.DAT");
  touch("R.DAT");
  ASSERT_EQ(::chmod(dir_.file("R.DAT").c_str(), 0444), 0);  // read-only is listed
  touch(".H.DAT");                                          // hidden
  ASSERT_EQ(::mkdir(dir_.file("X.DAT").c_str(), 0755), 0);  // a subdirectory
  ASSERT_EQ(::symlink("A.DAT", dir_.file("L.DAT").c_str()), 0);
  ASSERT_EQ(::symlink("GONE.DAT", dir_.file("D.DAT").c_str()), 0);  // dangling
  ASSERT_EQ(::symlink("X.DAT", dir_.file("S.DAT").c_str()), 0);     // to a directory
  ASSERT_EQ(::mkfifo(dir_.file("F.DAT").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockpath = dir_.file("U.DAT");
  // Strictly less, because copy writes no NUL: the zeroed addr supplies it, and needs one byte
  // left for it.
  ASSERT_LT(sockpath.size(), sizeof addr.sun_path);
  sockpath.copy(addr.sun_path, sockpath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Making a device node takes privileges, so other users run the test without this case.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod(dir_.file("C.DAT").c_str(), S_IFCHR | 0644, ::makedev(1, 3)), 0);
  }

  const List bl = scan();
  ::close(sock);
  std::vector<std::string> expected;
  // readdirorder goes by names only and returns the directory, the fifo and the dangling link too.
  // The loop keeps the three that must be listed, in the order readdir gave them.
  for (const auto& name : readdirorder()) {
    if (name == "A.DAT" || name == "R.DAT" || name == "L.DAT") {
      expected.push_back(name);
    }
  }
  EXPECT_EQ(expected.size(), 3U);
  EXPECT_EQ(names(bl.get()), expected);
  EXPECT_EQ(count_, 3);
}

TEST_F(LevelListOnDisk, SkipsNamesThatCannotBeLevelsAndKeepsHighBytes) {
  for (const char* name : {"ABCDEFGHI.DAT", "A B.DAT", "A\tB.DAT", "A\x01.DAT", "A\x7F.DAT",
                           "LEVEL.DATA", "\x82.DAT", "Z\xFF.dat", "m.Dat"}) {
    touch(name);
  }
  const List bl = scan();
  auto got = names(bl.get());
  // Strings compare their bytes as unsigned, so \x82 sorts after the letters.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Z\xFF.dat", "m.Dat", "\x82.DAT"}));
}

// Every dat file is listed or counted; other names, hidden files and what is
// no regular file are neither.
TEST_F(LevelListOnDisk, CountsTheDatFilesLeftOut) {
  // In the last case the accented letter takes two bytes, which makes those names 9 long. The
  // third has nine bytes before its .dat, 13 in all, and is the one left out.
  const struct {
    std::vector<const char*> names;
    int listed;
    int unlisted;
  } cases[] = {
      {{"A.DAT", "b.dat"}, 2, 0},
      {{"ABCDEFGHI.DAT", "A B.DAT", "c d.Dat"}, 0, 3},
      {{"A\x01.DAT", "A\x7F.dat", "A\tB.DAT", "OK.DAT", "ABCDEFGH.DAT"}, 2, 3},
      {{".HIDDEN.DAT", ".LONG HIDDEN NAME.DAT", "A.DATA", "A DAT", "NOTES.TXT", "X.DAT~"}, 0, 0},
      {{"caf\xc3\xa9.dat", "CAF\xc3\x89.DAT", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.dat"}, 2, 1},
  };
  for (const auto& c : cases) {
    // A new directory for each case, as files left from the one before would be counted again.
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const char* name : c.names) ASSERT_TRUE(dir.write(name, "")) << name;
    // Both directories bear dat names, one of them 17 bytes long, yet add to neither count: a name
    // that is too long is counted only if it is a file's.
    ASSERT_EQ(::mkdir(dir.file("LONGDIRECTORY.DAT").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("D.DAT").c_str(), 0755), 0);
    const test::InDirectory in(dir.path());
    CurrentDirectory cwd;
    test::MemoryStore store;
    LevelScan loaded = getlevels(cwd, store);
    const auto& unlisted = loaded.unlisted;
    const int listed = loaded.levels.size();
    EXPECT_EQ(listed, c.listed) << testing::PrintToString(c.names);
    EXPECT_EQ(unlisted, c.unlisted) << testing::PrintToString(c.names);
  }
}

TEST_F(LevelListOnDisk, MarksComeFromTheStageMarkFile) {
  for (const char* name : {"LEVEL1.DAT", "\x90.DAT", "A.DAT", "X.DAT", "N.DAT"}) {
    touch(name);
  }
  // The byte before a name is its mark, taken as a number, so \x58 gives X.DAT 88. The literals
  // are split where a name starts with A or a, since a hex escape would take that letter as a
  // further digit. The s suffix keeps the bytes after \x00, where a plain literal would end.
  const List bl = scan(
      "\x01level1.dat\r\n"
      "\x01\x82.dat\r\n"  // 0x82 is no case of 0x90
      "\x00"
      "A.DAT\r\n\x01"
      "a.dat\r\n"  // the first entry decides
      "\x58X.DAT\r\n"
      "\x01GONE.DAT\r\n!"s);
  // Keyed by name, so that the order of the directory does not matter.
  std::map<std::string, int> marks;
  for (const auto& [name, mark] : entries(bl.get())) {
    marks[name] = mark;
  }
  EXPECT_EQ(marks,
            (std::map<std::string, int>{
                {"LEVEL1.DAT", 1}, {"\x90.DAT", 0}, {"A.DAT", 0}, {"X.DAT", 88}, {"N.DAT", 0}}));
}

// A hand-written lower-case name marks the level; the next save writes the
// level's own name, drops names without a file and adds new levels.
TEST_F(LevelListOnDisk, SaveWritesTheLevelsOwnNames) {
  touch("LEVEL1.DAT");
  const List bl = scan("\x01level1.dat\r\n\x01gone.dat\r\n!"s);
  EXPECT_EQ(test::savedbytes(bl.get()), "\x01LEVEL1.DAT\r\n!");
}

// ---- The scan of a fixed listing ----------------------------------------

TEST(LevelList, KeepsTheDirectoryOrder) {
  ListedDirectory dir({"C.DAT", "A.DAT", "B.DAT"});
  test::MemoryStore store;
  LevelScan loaded = getlevels(dir, store);
  LevelList& bl = loaded.levels;
  ASSERT_EQ(loaded.levels.size(), 3);
  EXPECT_EQ(names(bl), (std::vector<std::string>{"C.DAT", "A.DAT", "B.DAT"}));
  EXPECT_EQ(entries(bl), (Entries{{"C.DAT", 0}, {"A.DAT", 0}, {"B.DAT", 0}}));
  expectnumbered(bl);
}

// A directory that cannot be read gives no list at all, so that no save
// writes the marks of a part of it, and says why.
TEST(LevelList, ADirectoryThatCannotBeReadGivesItsErrorAndNoLevels) {
  for (const int failure : {EACCES, EIO}) {
    // Two good names and a remembered mark are at hand, so the empty list comes from the failure
    // and not from a lack of files.
    ListedDirectory dir({"A.DAT", "B.DAT"});
    dir.failwith(failure);
    test::MemoryStore store(
        "\x01"
        "A.DAT\r\n!"s);
    LevelScan loaded = getlevels(dir, store);
    LevelList& bl = loaded.levels;
    const auto& unlisted = loaded.unlisted;
    const auto& error = loaded.failure.error;
    EXPECT_EQ(loaded.levels.size(), 0);
    EXPECT_TRUE(bl.empty());
    EXPECT_EQ(error, failure);
    EXPECT_EQ(unlisted, 0);
  }
  // The counterpart: without failwith the file is listed and the error stays 0.
  ListedDirectory dir({"A.DAT"});
  test::MemoryStore store;
  LevelScan loaded = getlevels(dir, store);
  const auto& error = loaded.failure.error;
  ASSERT_EQ(loaded.levels.size(), 1);
  EXPECT_EQ(error, 0);
}

// Staging files that a killed save may have left are handed to the store to
// remove; they are no levels, and look-alikes are not handed on.
TEST(LevelList, HandsStagingNamesToTheStore) {
  // The look-alikes have upper-case digits or lack the leading point. They end up neither as
  // staging names nor as levels.
  ListedDirectory dir({"A.DAT", ".kvstage-0123abcd.tmp", ".kvstage-0123ABCD.tmp",
                       "kvstage-0123abcd.tmp", ".kvstage-ffffffff.tmp"});
  test::MemoryStore store;
  LevelScan loaded = getlevels(dir, store);
  const auto& staging = loaded.staging;
  ASSERT_EQ(loaded.levels.size(), 1);
  // getlevels only collects the names; nothing reaches the store until clearstaging is called with
  // them.
  EXPECT_EQ(store.staging(), std::vector<std::string>{}) << "left to start-up";
  store.clearstaging(staging);
  EXPECT_EQ(store.staging(),
            (std::vector<std::string>{".kvstage-0123abcd.tmp", ".kvstage-ffffffff.tmp"}));
}

// The marks a run starts with are what a later save compares with.
TEST(LevelList, TellsTheMarksTheLevelsStartedWith) {
  ListedDirectory dir({"A.DAT", "B.DAT", "C.DAT"});
  test::MemoryStore store(
      "\x01"
      "a.dat\r\n\x58"
      "C.DAT\r\n!"s);
  LevelScan loaded = getlevels(dir, store);
  LevelList& bl = loaded.levels;
  ASSERT_EQ(loaded.levels.size(), 3);
  // One mark for each level, in list order: A.DAT takes that of a.dat, B.DAT has no entry and gets
  // 0, and \x58 is 88.
  EXPECT_EQ(loaded.start.marks(), (std::vector<int16_t>{1, 0, 88}));
  EXPECT_FALSE(loaded.start.anychanged(bl));
  // The marks are compared by value with those at the start: 88 to 0 is a change, and setting 88
  // again undoes it.
  numtolevel(3, bl)->onrand = 0;
  EXPECT_TRUE(loaded.start.anychanged(bl));
  numtolevel(3, bl)->onrand = 88;
  EXPECT_FALSE(loaded.start.anychanged(bl));
}

TEST(LevelList, NumToLevelFindsEveryNumberAndNothingOutside) {
  ListedDirectory dir({"C.DAT", "A.DAT", "B.DAT"});
  test::MemoryStore store;
  LevelScan loaded = getlevels(dir, store);
  LevelList& bl = loaded.levels;
  const int maxnum = loaded.levels.size();
  ASSERT_EQ(maxnum, 3);
  EXPECT_STREQ(numtolevel(1, bl)->name, "C.DAT");
  EXPECT_STREQ(numtolevel(maxnum, bl)->name, "B.DAT");
  EXPECT_EQ(numtolevel(0, bl), nullptr);
  EXPECT_EQ(numtolevel(-1, bl), nullptr);
  EXPECT_EQ(numtolevel(maxnum + 1, bl), nullptr);
  // A temporary can bind only to the const overload, here with an empty list.
  EXPECT_EQ(numtolevel(1, LevelList{}), nullptr);
}

TEST(LevelList, StopsAtTheLargestLevelNumber) {
  std::vector<std::string> all;
  all.reserve(kMaxLevels + 3);
  // The longest name, L32769.DAT, has 10 bytes, so each is a level name and only the limit leaves
  // files out.
  for (int i = 0; i < kMaxLevels + 3; ++i) {
    all.push_back("L" + std::to_string(i) + ".DAT");
  }
  ListedDirectory dir(all);
  test::MemoryStore store;
  LevelScan loaded = getlevels(dir, store);
  LevelList& bl = loaded.levels;
  const auto& unlisted = loaded.unlisted;
  EXPECT_EQ(loaded.levels.size(), kMaxLevels);
  EXPECT_EQ(unlisted, 3) << "the files past the last level number are counted";
  const level* last = numtolevel(kMaxLevels, bl);
  ASSERT_NE(last, nullptr);
  // Numbers start at 1 and the vector at 0, so level 32767 is L32766.DAT.
  EXPECT_EQ(last->name, all[kMaxLevels - 1]);
  EXPECT_EQ(numtolevel(kMaxLevels + 1, bl), nullptr);
  EXPECT_EQ(std::distance(bl.begin(), bl.end()), kMaxLevels);
}

TEST(SameName, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(samename("level1.dat", "LEVEL1.DAT"));
  EXPECT_FALSE(samename("\x82.DAT", "\x90.DAT"));
  // These two differ in the 0x20 bit alone, just as a letter's two cases do, so folding by that
  // bit without a range check would make them equal.
  EXPECT_FALSE(samename("[.DAT", "{.DAT"));
  EXPECT_FALSE(samename("A.DAT", "A.DATX"));
  EXPECT_TRUE(samename("", ""));
}

}  // namespace
}  // namespace kvstage
