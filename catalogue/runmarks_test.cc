#include "catalogue/runmarks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/markreading.h"
#include "tests/support/memorystagestore.h"

namespace kvstage {
namespace {

using test::Entries;
using test::entries;
using test::kTwoLevels;
using test::List;
using test::loadmarks;
using test::loadstagefile;
using test::makelist;
using test::samename;
using namespace std::string_literals;

// R pressed on each of these levels of bl in turn, from 1: the mark flips.
void press(LevelList& bl, const std::vector<int>& pressed) {
  for (const int n : pressed) {
    level* l = numtolevel(n, bl);
    l->onrand = l->onrand == 0 ? 1 : 0;
  }
}

TEST(SaveFiles, WritesTheListThroughTheStore) {
  test::MemoryStore store;
  const List list(makelist({{"A.DAT", 1}, {"B.DAT", 0}}));
  StartMarks start;
  savefiles(list.get(), store, start);
  EXPECT_EQ(store.bytes(), kTwoLevels);
}

// What a save says: whether a mark is not the one its level started the run
// with, and why the file could not take the marks. A file that already holds
// the bytes is not written at all.
TEST(SaveFiles, SaysWhetherMarksChangedAndWhyTheyWereNotKept) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::vector<int> pressed;  // levels on which R is pressed, from 1
    int failure;               // every write fails with this; 0: writes work
    bool changed;
    int error;
    int writes;
  };
  const std::string& same = kTwoLevels;
  const std::string stale = same +
                            "\x01"
                            "GONE.DAT\r\n";
  const Case cases[] = {
      {"nothing pressed, the file as it would be written", same, {}, EACCES, false, 0, 0},
      {"R pressed twice on a level", same, {2, 2}, EACCES, false, 0, 0},
      {"nothing pressed, a name without a level", stale, {}, 0, false, 0, 1},
      {"nothing pressed, the file refused", stale, {}, EACCES, false, EACCES, 1},
      {"nothing pressed, no file", std::nullopt, {}, EROFS, false, EROFS, 1},
      {"a mark set and saved", same, {2}, 0, true, 0, 1},
      {"a mark cleared, the file refused", same, {1}, EACCES, true, EACCES, 1},
      {"a mark set, the disk full", std::nullopt, {1}, ENOSPC, true, ENOSPC, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListedDirectory dir({"A.DAT", "B.DAT"});
    MemoryStageStore store(c.file);
    LevelScan loaded = getlevels(dir, store);
    LevelList& bl = loaded.levels;
    ASSERT_EQ(loaded.levels.size(), 2);
    press(bl, c.pressed);
    store.failwith(c.failure);
    const SaveResult saved = savefiles(bl, store, loaded.start);
    EXPECT_EQ(saved.changed, c.changed);
    EXPECT_EQ(saved.failure.error, c.error);
    EXPECT_EQ(store.writes(), c.writes);
    EXPECT_EQ(store.bytes(), c.failure == 0 && c.writes > 0 ? test::savedbytes(bl) : c.file);
  }
}

// Where the file holds just what a save writes, is as it was read at start,
// and no mark changed, a save takes no lock, reads nothing and writes
// nothing. A mark set back after a save is a change, and is saved.
TEST(SaveFiles, NothingToWriteTakesNoLock) {
  const std::string same =
      "\x01"
      "A.DAT\r\n\x00"
      "B.DAT\r\n!"s;
  ListedDirectory dir({"A.DAT", "B.DAT"});
  MemoryStageStore store(same);
  LevelScan loaded = getlevels(dir, store);
  LevelList& bl = loaded.levels;
  ASSERT_EQ(loaded.levels.size(), 2);
  EXPECT_EQ(savefiles(bl, store, loaded.start).failure.error, 0);
  EXPECT_EQ(store.exclusives(), 0);
  EXPECT_EQ(store.reads(), 1) << "the load's read only";
  EXPECT_EQ(store.writes(), 0);

  numtolevel(2, bl)->onrand = 1;
  EXPECT_TRUE(savefiles(bl, store, loaded.start).changed);
  EXPECT_EQ(store.exclusives(), 1);
  EXPECT_EQ(store.bytes(),
            "\x01"
            "A.DAT\r\n\x01"
            "B.DAT\r\n!"s);
  numtolevel(2, bl)->onrand = 0;  // set back, as after Ctrl-Z and fg
  EXPECT_TRUE(savefiles(bl, store, loaded.start).changed);
  EXPECT_EQ(store.bytes(), same) << "the mark set back was lost";

  // Another run's save since the load: merged as ever.
  MemoryStageStore other(same);
  LevelScan second = getlevels(dir, other);
  ASSERT_EQ(second.levels.size(), 2);
  other.replace(
      "\x01"
      "A.DAT\r\n\x01"
      "B.DAT\r\n!"s);
  EXPECT_EQ(savefiles(second.levels, other, second.start).failure.error, 0);
  EXPECT_EQ(other.exclusives(), 1);
  EXPECT_EQ(other.writes(), 0) << "the other run's mark kept";

  // A file that names other levels is merged as ever.
  MemoryStageStore stale(same + "\x01GONE.DAT\r\n");
  LevelScan third = getlevels(dir, stale);
  ASSERT_EQ(third.levels.size(), 2);
  EXPECT_EQ(savefiles(third.levels, stale, third.start).failure.error, 0);
  EXPECT_EQ(stale.exclusives(), 1);
  EXPECT_EQ(stale.bytes(), same);
}

// A list the store did not load counts as started unmarked.
TEST(SaveFiles, AListFromElsewhereCountsAsStartedUnmarked) {
  MemoryStageStore store;
  StartMarks start;
  EXPECT_FALSE(savefiles(List(makelist({{"A.DAT", 0}})).get(), store, start).changed);
  StartMarks other;
  EXPECT_TRUE(savefiles(List(makelist({{"A.DAT", 0}, {"B.DAT", 1}})).get(), store, other).changed);
}

TEST(SaveFiles, WithoutLevelsWritesNothing) {
  test::MemoryStore store("old"s);
  StartMarks start;
  savefiles(LevelList{}, store, start);
  EXPECT_EQ(store.writes(), 0);
  EXPECT_EQ(store.bytes(), "old"s);
}

// The bytes of a stage mark file holding these lines, in this order.
std::string lines(const Entries& all) { return test::savedbytes(List(makelist(all)).get()); }

// A save merges with what the file holds by then, as another run may have
// saved meanwhile: R pressed in this run decides, then the file, then this
// run's mark; a line for a file that is no level of the run stays put.
TEST(SaveFiles, MergesWithTheFileAsItIsNow) {
  struct Case {
    const char* what;
    Entries start;  // the file at start-up
    std::vector<int> pressed;
    std::optional<Entries> now;      // the file at the save; nothing: removed
    std::vector<std::string> files;  // files beside it that are no level
    Entries saved;
  };
  const Entries none = {{"A.DAT", 0}, {"B.DAT", 0}, {"C.DAT", 0}};
  const Case cases[] = {
      {"both keep their marks: B set by another run, A by this one",
       none,
       {1},
       Entries{{"A.DAT", 0}, {"B.DAT", 1}, {"C.DAT", 0}},
       {},
       {{"A.DAT", 1}, {"B.DAT", 1}, {"C.DAT", 0}}},
      {"the other run cleared B, this run did not touch it",
       {{"A.DAT", 0}, {"B.DAT", 1}, {"C.DAT", 0}},
       {},
       Entries{{"A.DAT", 0}, {"B.DAT", 0}, {"C.DAT", 0}},
       {},
       none},
      {"both changed B: the later save wins",
       {{"A.DAT", 0}, {"B.DAT", 1}, {"C.DAT", 0}},
       {2},
       Entries{{"A.DAT", 0}, {"B.DAT", 88}, {"C.DAT", 0}},
       {},
       none},
      {"R pressed twice is no change: the file's mark stays",
       none,
       {2, 2},
       Entries{{"A.DAT", 0}, {"B.DAT", 1}, {"C.DAT", 0}},
       {},
       {{"A.DAT", 0}, {"B.DAT", 1}, {"C.DAT", 0}}},
      {"a level the file no longer names keeps this run's mark",
       {{"A.DAT", 0}, {"B.DAT", 0}, {"C.DAT", 1}},
       {1},
       Entries{{"B.DAT", 0}},
       {},
       {{"A.DAT", 1}, {"B.DAT", 0}, {"C.DAT", 1}}},
      {"the file removed meanwhile",
       {{"A.DAT", 1}, {"B.DAT", 0}, {"C.DAT", 0}},
       {3},
       std::nullopt,
       {},
       {{"A.DAT", 1}, {"B.DAT", 0}, {"C.DAT", 1}}},
      {"a name without a file is forgotten, one with a file stays in its place",
       none,
       {},
       Entries{{"X.DAT", 1},
               {"A.DAT", 0},
               {"GONE.DAT", 1},
               {"B.DAT", 0},
               {"LONGNAME.DAT", 5},
               {"C.DAT", 0},
               {"Y.DAT", 1}},
       {"X.DAT", "LONGNAME.DAT", "Y.DAT", "NOTES.TXT"},
       {{"X.DAT", 1}, {"A.DAT", 0}, {"B.DAT", 0}, {"LONGNAME.DAT", 5}, {"C.DAT", 0}, {"Y.DAT", 1}}},
      {"only *.dat names are kept for their files",
       none,
       {},
       Entries{{"A.DAT", 0}, {"NOTES.TXT", 1}, {"B.DAT", 0}, {"C.DAT", 0}},
       {"NOTES.TXT"},
       none},
      {"lines of levels move into list order, kept lines follow their level",
       none,
       {2},
       Entries{{"C.DAT", 1}, {"Z.DAT", 1}, {"A.DAT", 1}},
       {"Z.DAT"},
       {{"A.DAT", 1}, {"B.DAT", 1}, {"C.DAT", 1}, {"Z.DAT", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListedDirectory dir({"A.DAT", "B.DAT", "C.DAT"});
    MemoryStageStore store(lines(c.start));
    LevelScan loaded = getlevels(dir, store);
    LevelList& bl = loaded.levels;
    ASSERT_EQ(loaded.levels.size(), 3);
    press(bl, c.pressed);
    store.replace(c.now ? std::optional<std::string>(lines(*c.now)) : std::nullopt);
    for (const auto& name : c.files) store.addfile(name);
    EXPECT_EQ(savefiles(bl, store, loaded.start).failure.error, 0);
    EXPECT_EQ(store.bytes(), lines(c.saved));
  }
}

// A file that could not be read to its end keeps what it holds, and the
// save says why when the run changed a mark.
TEST(SaveFiles, LeaveAFileNotReadInFullAsItIs) {
  for (const int error : {EIO, EACCES, EFBIG, ENOMEM}) {
    for (const bool press : {false, true}) {
      SCOPED_TRACE(std::strerror(error) + std::string(press ? ", a mark set" : ""));
      ListedDirectory dir({"A.DAT", "B.DAT"});
      MemoryStageStore store(
          "\x01"
          "A.DAT\r\n"s);
      store.failreadwith(error);
      LevelScan loaded = getlevels(dir, store);
      LevelList& bl = loaded.levels;
      ASSERT_EQ(loaded.levels.size(), 2);
      EXPECT_EQ(bl[1].onrand, 1) << "what was read gives its marks";
      if (press) bl[2].onrand = 1;
      const SaveResult saved = savefiles(bl, store, loaded.start);
      EXPECT_EQ(saved.changed, press);
      EXPECT_EQ(saved.failure.error, error);
      EXPECT_EQ(store.writes(), 0);
    }
  }
}

// ---- Matching remembered names ------------------------------------------

TEST(MarkIndex, FoldsOnlyAsciiLettersAndTheFirstEntryDecides) {
  MarkIndex marks;
  test::indexmarks(
      "\x01level1.dat\r\n\x01\x82.DAT\r\n\x00"
      "A.DAT\r\n\x01"
      "a.dat\r\n\x05[.DAT\r\n!"s,
      marks);
  EXPECT_EQ(marks.checkifonrand("LEVEL1.DAT"), 1);
  EXPECT_EQ(marks.checkifonrand("Level1.Dat"), 1);
  EXPECT_EQ(marks.checkifonrand("\x82.DAT"), 1);
  EXPECT_EQ(marks.checkifonrand("\x90.DAT"), 0);
  EXPECT_EQ(marks.checkifonrand("A.DAT"), 0);
  EXPECT_EQ(marks.checkifonrand("[.DAT"), 5);
  EXPECT_EQ(marks.checkifonrand("{.DAT"), 0);  // '{' is not a case of '['
  EXPECT_EQ(marks.checkifonrand("LEVEL1.DA"), 0);
  EXPECT_EQ(MarkIndex().checkifonrand("A.DAT"), 0);
}

// Every byte at every place of names of each length folds as foldascii
// folds it: a lower-case letter finds the upper case, any other byte only
// itself, 0x80 to 0xFF and "[" against "{" included.
TEST(MarkIndex, FoldsEveryByteAtEveryPlace) {
  const auto isupper = [](int b) { return b >= 'A' && b <= 'Z'; };
  for (size_t length = 1; length <= kNameMax; ++length) {
    for (size_t at = 0; at < length; ++at) {
      std::string name(length, '_');
      const auto with = [&](int b) {
        name[at] = static_cast<char>(b);
        return std::string_view(name);
      };
      MarkIndex all;    // every byte but the lower-case letters
      MarkIndex upper;  // the upper-case letters only
      for (int b = 1; b < 256; ++b) {
        if (b < 'a' || b > 'z') all.add(with(b), static_cast<int16_t>(b));
        if (isupper(b)) upper.add(with(b), static_cast<int16_t>(b));
      }
      for (int b = 1; b < 256; ++b) {
        const int folded = static_cast<unsigned char>(foldascii(static_cast<char>(b)));
        const std::string where = "byte " + std::to_string(b) + " at " + std::to_string(at) +
                                  " of " + std::to_string(length);
        ASSERT_EQ(all.checkifonrand(with(b)), folded) << where;
        ASSERT_EQ(upper.find(with(b)),
                  isupper(folded) ? std::optional<int16_t>(folded) : std::nullopt)
            << where;
      }
    }
  }
}

// Twin files whose names differ only in letter case each get the mark
// remembered under exactly their name; a name remembered in neither form
// takes the first entry that matches it folded.
TEST(MarkIndex, AnExactNameGoesBeforeOneThatMatchesOnlyFolded) {
  MarkIndex marks;
  test::indexmarks(
      "\x00LEVEL1.DAT\r\n\x01level1.dat\r\n\x05Level1.dat\r\n\x01"
      "LEVEL1.DAT\r\n!"s,
      marks);
  EXPECT_EQ(marks.checkifonrand("LEVEL1.DAT"), 0) << "the first of two exact entries";
  EXPECT_EQ(marks.checkifonrand("level1.dat"), 1);
  EXPECT_EQ(marks.checkifonrand("Level1.dat"), 5);
  EXPECT_EQ(marks.checkifonrand("LeVeL1.DaT"), 0) << "no exact entry: the first folded one";
  EXPECT_EQ(marks.find("LEVEL2.DAT"), std::nullopt);

  ListedDirectory dir({"level1.dat", "LEVEL1.DAT"});
  test::MemoryStore store("\x00LEVEL1.DAT\r\n\x01level1.dat\r\n!"s);
  LevelScan loaded = getlevels(dir, store);
  LevelList& bl = loaded.levels;
  ASSERT_EQ(loaded.levels.size(), 2);
  EXPECT_EQ(entries(bl), (Entries{{"level1.dat", 1}, {"LEVEL1.DAT", 0}}));
  EXPECT_EQ(savefiles(bl, store, loaded.start).failure.error, 0);
  EXPECT_EQ(store.bytes(), "\x01level1.dat\r\n\x00LEVEL1.DAT\r\n!"s)
      << "both marks kept from one run to the next";
}

// The index against the rule it stands for, over many names, some of them
// remembered twice in other letter cases, with and without room reserved.
TEST(MarkIndex, AgreesWithTheFirstMatchingEntryAtScale) {
  Entries remembered;
  for (int i = 0; i < 40000; ++i) {
    std::string name = "L" + std::to_string(i * 7 % 50000) + (i % 3 == 0 ? ".dat" : ".DAT");
    remembered.emplace_back(name, i % 5);
  }
  for (const bool reserve : {false, true}) {
    MarkIndex index;
    if (reserve) index.reserve(remembered.size());
    std::map<std::string, int> first;  // folded name: its first mark
    for (const auto& [name, mark] : remembered) {
      index.add(name, static_cast<int16_t>(mark));
      std::string folded = name;
      for (char& c : folded) c = foldascii(c);
      first.emplace(folded, mark);
    }
    for (int i = 0; i < 50000; ++i) {
      const std::string name = "l" + std::to_string(i) + ".Dat";
      std::string folded = name;
      for (char& c : folded) c = foldascii(c);
      const auto it = first.find(folded);
      ASSERT_EQ(index.checkifonrand(name), it == first.end() ? 0 : it->second) << name;
    }
  }
  EXPECT_FALSE(MarkIndex().add("", 1));
  EXPECT_FALSE(MarkIndex().add("ABCDEFGHI.DAT", 1));
  EXPECT_EQ(MarkIndex().checkifonrand("ABCDEFGHI.DAT"), 0);
}

// A file read in the directory's own order gives each level the mark the
// index of all its entries gives, where the order holds to the end and where
// it breaks off: at a duplicate, a name in another case, a name the
// directory lacks, a CR or a NUL inside a name.
TEST(MarkIndex, MarksReadInTheDirectorysOrderAgreeWithTheIndex) {
  const std::vector<std::string> dir{"A.DAT", "B.DAT", "a.dat", "C.DAT"};
  for (const std::string& bytes : {"\x01"
                                   "A.DAT\r\n\x00"
                                   "B.DAT\r\n\x05"
                                   "a.dat\r\n\x01"
                                   "C.DAT\r\n!"s,
                                   "\x01"
                                   "A.DAT\r\n\x02"
                                   "A.DAT\r\n\x03"
                                   "B.DAT\r\n!"s,
                                   "\x03"
                                   "a.dat\r\n\x01"
                                   "A.DAT\r\n\x02"
                                   "B.DAT\r\n!"s,
                                   "\x01"
                                   "A.DAT\r\n\x04"
                                   "X.DAT\r\n\x02"
                                   "B.DAT\r\n\x06"
                                   "c.dat\r\n!"s,
                                   "\x01"
                                   "A.\rDAT\r\n\x02"
                                   "B.DAT\n\x03"
                                   "a.d\0t\r\n\x04"
                                   "a.dat\r\n!"s,
                                   "\x01"
                                   "A.DAT \x02"
                                   "B.DAT\x1a\x03"
                                   "a.dat\r\n!"s}) {
    MarkIndex index;
    test::indexmarks(bytes, index);
    Entries expected;
    for (const std::string& name : dir) {
      expected.emplace_back(name, index.checkifonrand(name));
    }
    ListedDirectory listed(dir);
    test::MemoryStore store(bytes);
    LevelScan loaded = getlevels(listed, store);
    LevelList& bl = loaded.levels;
    ASSERT_EQ(loaded.levels.size(), 4);
    EXPECT_EQ(entries(bl), expected) << testing::PrintToString(bytes);
  }
}

// The tests' own name rule, which the mark index is checked against.

// The load notes whether the file names exactly the levels listed, in their
// order, with marks a save writes as they are, and nothing more.
TEST(StartMarksWhole, OnlyWhatASaveWouldWrite) {
  const std::vector<std::string> two = {"A.DAT", "B.DAT"};
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> levels;
    bool whole;
  } cases[] = {
      {"as written", kTwoLevels, two, true},
      {"white space before a mark",
       "\x01"
       "A.DAT\r\n \x00"
       "B.DAT\r\n!"s,
       two, false},
      {"another order",
       "\x00"
       "B.DAT\r\n\x01"
       "A.DAT\r\n!"s,
       two, false},
      {"lower case",
       "\x01"
       "a.dat\r\n\x00"
       "B.DAT\r\n!"s,
       two, false},
      {"LF alone",
       "\x01"
       "A.DAT\n\x00"
       "B.DAT\n!"s,
       two, false},
      {"a line more",
       kTwoLevels.substr(0, kTwoLevels.size() - 1) + "\x01"
                                                     "C.DAT\r\n!",
       two, false},
      {"a line less",
       "\x01"
       "A.DAT\r\n!"s,
       two, false},
      {"bytes after the end mark", kTwoLevels + "x", two, false},
      {"no end mark", kTwoLevels.substr(0, kTwoLevels.size() - 1), two, false},
      {"a mark stored as CR LF", "\r\nA.DAT\r\n!"s, {"A.DAT"}, true},
      {"no levels: nothing to save", "!", {}, false},
  };
  for (const bool readwhole : {true, false}) {
    for (const auto& c : cases) {
      StartMarks start(
          StageRead{c.bytes, Failure{readwhole ? 0 : EIO, FailStep::read}, FileStamp{}});
      LevelList list;
      for (const std::string& name : c.levels) list.append(name, start.of(name));
      start.finish(list);
      EXPECT_EQ(start.whole(), c.whole && readwhole)
          << c.what << (readwhole ? "" : ", not read to its end");
    }
  }
}

// The marks are those of the file in either case: read in order, or looked
// up once the order is left.
TEST(StartMarks, GivesTheFilesMarksInOrderOrNot) {
  const std::string bytes =
      "\x01"
      "A.DAT\r\n\x58"
      "B.DAT\r\n\x01"
      "C.DAT\r\n!"s;
  const struct {
    const char* what;
    std::vector<std::string> levels;
    std::vector<int16_t> marks;
  } cases[] = {
      {"in order", {"A.DAT", "B.DAT", "C.DAT"}, {1, 88, 1}},
      {"another order", {"C.DAT", "A.DAT", "B.DAT"}, {1, 1, 88}},
      {"a level the file does not name", {"A.DAT", "X.DAT", "C.DAT"}, {1, 0, 1}},
      {"folded", {"a.dat", "b.dat"}, {1, 88}},
  };
  for (const auto& c : cases) {
    StartMarks start(StageRead{bytes, {}, FileStamp{}});
    LevelList list;
    for (const std::string& name : c.levels) list.append(name, start.of(name));
    start.finish(list);
    EXPECT_EQ(start.marks(), c.marks) << c.what;
  }
}

// The file read at start-up is held through the run only where a save
// needs its bytes: not where it is what a save writes, nor where its every
// entry names a level. Either way a save, with R pressed or not, writes what
// a merge with the file as it is writes.
TEST(StartMarks, HoldsTheFileOnlyWhereASaveNeedsIt) {
  const std::vector<std::string> dir{"A.DAT", "B.DAT", "C.DAT"};
  const struct {
    const char* what;
    std::string bytes;
    bool held;
  } cases[] = {
      {"as a save writes it",
       "\x01"
       "A.DAT\r\n\x00"
       "B.DAT\r\n\x05"
       "C.DAT\r\n!"s,
       false},
      {"another order",
       "\x05"
       "c.dat\r\n\x00"
       "B.DAT\r\n\x01"
       "A.DAT\r\n!"s,
       false},
      {"in order, with blanks",
       "\x01"
       "A.DAT  \r\n\x00"
       "B.DAT\r\n\x05"
       "C.DAT\r\n!"s,
       false},
      {"a twin's line",
       "\x01"
       "A.DAT\r\n\x00"
       "B.DAT\r\n\x05"
       "C.DAT\r\n\x07"
       "a.dat\r\n!"s,
       false},
      {"a line of a file beside",
       "\x01"
       "A.DAT\r\n\x04"
       "X.DAT\r\n\x00"
       "B.DAT\r\n\x05"
       "C.DAT\r\n!"s,
       true},
      {"another order, a file beside",
       "\x05"
       "C.DAT\r\n\x04"
       "X.DAT\r\n\x01"
       "A.DAT\r\n!"s,
       true},
  };
  for (const auto& c : cases) {
    for (const bool pressed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (pressed ? ", R pressed" : ""));
      test::MemoryStore store(c.bytes);
      store.addfile("X.DAT");
      StartMarks start(store.read());
      LevelList list;
      for (const std::string& name : dir) list.append(name, start.of(name));
      start.finish(list);
      EXPECT_EQ(start.bytes() != nullptr, c.held);
      if (pressed) list[2].onrand = list[2].onrand == 0 ? 1 : 0;
      const std::string merged = mergedbytes(list, start, store, store.bytes());
      const int writes = store.writes();
      savefiles(list, store, start);
      EXPECT_EQ(store.bytes(), merged);
      EXPECT_EQ(store.writes() - writes, merged == c.bytes ? 0 : 1);
    }
  }
}

// A save with nothing to merge with writes the list straight out a piece at
// a time: together the pieces are the bytes of the merge, and a piece that
// cannot be put ends the save with why.
TEST(PutStraight, GivesTheBytesOfTheMergeInPieces) {
  Entries many;
  for (int i = 1; i <= 5000; ++i) many.emplace_back("L" + std::to_string(i) + ".DAT", i % 7);
  const struct {
    const char* what;
    Entries levels;
  } cases[] = {
      {"two levels", {{"A.DAT", 1}, {"B.DAT", 0}}},
      {"an LF mark first", {{"A.DAT", '\n'}, {"B.DAT", '\n'}}},
      {"marks that do not read back", {{"A.DAT", '\r'}, {"B.DAT", ' '}, {"C.DAT", '!'}}},
      {"twelve-byte names", {{"ABCDEFGH.DAT", -1}, {"X.DAT", 300}}},
      {"more than a piece holds", many},
  };
  for (const auto& c : cases) {
    const List list(makelist(c.levels));
    test::MemoryStore store;
    const std::string merged = mergedbytes(list.get(), StartMarks(), store, std::nullopt);
    std::vector<std::string> pieces;
    EXPECT_FALSE(putstraight(list.get(), [&](std::string_view piece) {
      pieces.emplace_back(piece);
      return Failure{};
    })) << c.what;
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    EXPECT_EQ(all, merged) << c.what;
    EXPECT_EQ((Composed{{}, nullptr, &list.get()}).whole(), merged) << c.what;
    if (pieces.size() < 2) continue;
    int put = 0;
    const Failure failed = putstraight(list.get(), [&](std::string_view) {
      return ++put == 2 ? Failure{ENOSPC, FailStep::write} : Failure{};
    });
    EXPECT_EQ(failed.error, ENOSPC) << c.what;
    EXPECT_EQ(put, 2) << c.what << ": pieces put after the failure";
  }
}

// A save that failed in both places names both, the first place tried
// first.
TEST(SaveResult, NamesEachPlaceThatRefused) {
  SaveResult one;
  one.refused = {Refusal{kStageFileName, Failure{EACCES, FailStep::stage}}};
  EXPECT_EQ(one.why(), "kvstage.stg: " + std::string(std::strerror(EACCES)));
  SaveResult both = one;
  both.refused.push_back(Refusal{"/s/kvstage/g.stg", Failure{ENOSPC, FailStep::write}});
  EXPECT_EQ(both.why(), "kvstage.stg: " + std::string(std::strerror(EACCES)) +
                            ", nor in /s/kvstage/g.stg: " + std::strerror(ENOSPC));
  EXPECT_EQ(SaveResult().why(), "");
}

}  // namespace
}  // namespace kvstage
