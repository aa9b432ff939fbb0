/*
 * Checks how stage mark bytes are read, written and merged, first on strings, then through a store
 * in memory, then on files in a temporary directory. The string tests turn bytes into a list or an
 * index with loadmarks and indexmarks, turn lists back into bytes with markbytes, and compare the
 * quick take of a line with the general reading. The save tests mostly follow one path: getlevels
 * loads the levels with their starting marks, the test changes marks in the list, and savefiles
 * gets the same list, store and start marks. That order matters, because a save tells this run's
 * changes from another run's by those start marks. The disk tests run once for each way of staging
 * and also look at inodes, times, modes and leftover names.
 */
#include "catalogue/stagefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>

#include "catalogue/levellist.h"
#include "catalogue/markindex.h"
#include "catalogue/savemarks.h"
#include "tests/support/catalogue.h"
#include "tests/support/markreading.h"
#include "tests/support/memorystagestore.h"

namespace kvstage {
// Found by GoogleTest beside the type, for readable test names.
void PrintTo(Staging staging, std::ostream* os) {
  *os << (staging == Staging::unnamed ? "an unnamed staging file" : "a named staging file");
}

namespace {

using test::Entries;
using test::entries;
using test::List;
using test::loadmarks;
using test::loadstagefile;
using test::makelist;
using test::samename;
using namespace std::string_literals;

// The two levels 1 = A.DAT marked and 2 = B.DAT not marked, as saved.
const std::string kTwoLevels =
    "\x01"
    "A.DAT\r\n"
    "\x00"
    "B.DAT\r\n"
    "!"s;

// ---- Loading -----------------------------------------------------------

struct LoadCase {
  // Also the source of the test's name, so two descriptions must still differ once their
  // punctuation has become underscores.
  const char* what;
  // A plain literal ends at its first NUL when it becomes a std::string, so cases that hold \x00
  // need the s suffix to keep the bytes after it.
  std::string bytes;
  Entries expected;
};

class LoadMarks : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadMarks, GivesTheEntriesInFileOrder) {
  const List list(loadmarks(GetParam().bytes));
  EXPECT_EQ(entries(list.get()), GetParam().expected);
}

// Parsed straight into the index, the same bytes give each name the mark of
// its first entry.
TEST_P(LoadMarks, IndexHoldsTheFirstMarkOfEachName) {
  // The expected values come from a plain search through the case's list, so the index is checked
  // against its rule and not against another index.
  MarkIndex index;
  indexmarks(GetParam().bytes, index);
  size_t distinct = 0;
  const Entries& all = GetParam().expected;
  for (size_t i = 0; i < all.size(); ++i) {
    // Finds the first entry whose name matches, which may be an earlier one than entry i. No case
    // here has two names that differ only in letter case; for those an exact match decides before
    // a folded one, and this search would expect the wrong mark.
    const auto first = std::find_if(all.begin(), all.end(), [&](const auto& e) {
      return samename(e.first.c_str(), all[i].first.c_str());
    });
    // Adds 1 only when entry i is itself the first with its name. For names A, B, A the third
    // search stops at position 0, not 2, so distinct ends at 2, the size the index should have.
    distinct += first == all.begin() + static_cast<std::ptrdiff_t>(i);
    EXPECT_EQ(index.checkifonrand(all[i].first), first->second) << all[i].first;
  }
  EXPECT_EQ(index.size(), distinct);
}

// Literals are split after a hex escape because the escape takes in each hex digit that follows:
// "\x01A.DAT" would be the single byte 0x1A and then ".DAT". Before a character such as ! no split
// is needed. On lengths, the 12 bytes of ABCDEFGH.DAT fit, while the 14 of ABCDEFGHIJ.DAT cost
// that entry its place but not the one after it.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LoadMarks,
    ::testing::Values(
        LoadCase{"the 17-byte example", kTwoLevels, {{"A.DAT", 1}, {"B.DAT", 0}}},
        LoadCase{"LF-only line ends",
                 "\x01"
                 "A.DAT\n"
                 "\x00"
                 "B.DAT\n!"s,
                 {{"A.DAT", 1}, {"B.DAT", 0}}},
        LoadCase{"mark 0x58",
                 "\x58"
                 "A.DAT\r\n!",
                 {{"A.DAT", 88}}},
        LoadCase{"mark 0xFF is -1, not the end",
                 "\xFF"
                 "A.DAT\r\n\x01"
                 "B.DAT\r\n!",
                 {{"A.DAT", -1}, {"B.DAT", 1}}},
        LoadCase{"mark 0x80 is -128",
                 "\x80"
                 "A.DAT\r\n!",
                 {{"A.DAT", -128}}},
        LoadCase{"no end mark",
                 "\x01"
                 "A.DAT\r\n",
                 {{"A.DAT", 1}}},
        LoadCase{"no end mark nor line end",
                 "\x01"
                 "A.DAT",
                 {{"A.DAT", 1}}},
        LoadCase{"bytes after the end mark",
                 kTwoLevels + "\x01"
                              "C.DAT\r\n!",
                 {{"A.DAT", 1}, {"B.DAT", 0}}},
        LoadCase{"bytes after 0x1A",
                 "\x01"
                 "A.DAT\r\n\x1A\x01"
                 "B.DAT\r\n!",
                 {{"A.DAT", 1}}},
        LoadCase{"0x1A inside a name ends it",
                 "\x01"
                 "A.D\x1A"
                 "AT\r\n!",
                 {{"A.D", 1}}},
        LoadCase{"a name that begins with !",
                 "\x01!A.DAT\r\n"
                 "\x00!B.DAT\r\n!"s,
                 {{"!A.DAT", 1}, {"!B.DAT", 0}}},
        LoadCase{"an over-long name is dropped, the next entry read",
                 "\x01"
                 "ABCDEFGHIJ.DAT\r\n\x01"
                 "B.DAT\r\n!",
                 {{"B.DAT", 1}}},
        LoadCase{"a very long name",
                 "\x01" + std::string(5000, 'N') +
                     "\r\n\x01"
                     "B.DAT\r\n!",
                 {{"B.DAT", 1}}},
        LoadCase{"12 bytes fit",
                 "\x01"
                 "ABCDEFGH.DAT\r\n!",
                 {{"ABCDEFGH.DAT", 1}}},
        LoadCase{"a name holding NUL is dropped",
                 "\x01"
                 "A.DAT\x00X\r\n\x01"
                 "B.DAT\r\n!"s,
                 {{"B.DAT", 1}}},
        LoadCase{"every CR is dropped",
                 "\x01"
                 "A.\rDAT\r\r\n\r\x01"
                 "B.DAT\r\n!",
                 {{"A.DAT", 1}, {"B.DAT", 1}}},
        LoadCase{"white space before a name is skipped", "\x01 \t A.DAT\r\n!", {{"A.DAT", 1}}},
        LoadCase{"the first byte is a mark even if white", " A.DAT\r\n!", {{"A.DAT", 32}}},
        LoadCase{
            "bytes 0x80-0xFF belong to the name", "\x01\x82\xFF.DAT\r\n!", {{"\x82\xFF.DAT", 1}}},
        LoadCase{"a ! in the mark place after white space ends",
                 "\x01"
                 "A.DAT \n\t!\x01"
                 "B.DAT",
                 {{"A.DAT", 1}}},
        LoadCase{"a ! right after a name belongs to it",
                 "\x01"
                 "A.DAT!",
                 {{"A.DAT!", 1}}},
        LoadCase{"data ending before a name", "\x01 \r\n", {}},
        LoadCase{"a lone mark byte", "\x01", {}}, LoadCase{"an empty file", "", {}},
        LoadCase{"only the end mark", "!", {}}),
    [](const auto& p) {
      // GoogleTest accepts only letters, digits and underscores in these names and refuses
      // duplicates, so "mark 0x58" becomes mark_0x58.
      std::string name;
      for (const char c : std::string(p.param.what)) {
        // The cast is needed because isalnum is undefined for a negative value other than EOF,
        // which a plain char may hold.
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      }
      return name;
    });

// ---- Writing -----------------------------------------------------------

struct BytesCase {
  const char* what;
  // Marks here may be wider than the byte the file has for them: 0x141 is written as its low 8
  // bits, 0x41.
  Entries list;
  std::string expected;
};

class MarkBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(MarkBytes, WritesDosLinesAndTheEndMark) {
  const List list(makelist(GetParam().list));
  EXPECT_EQ(markbytes(list.get()), GetParam().expected);
}

// The first byte of the file is read as a mark whatever it is, so 32 survives on the first line.
// Before a later mark white space is skipped: with a space there, the B of B.DAT would become the
// mark and .DAT the name, so such marks are written as 0. The same goes for 0x21 and 0x1A, which
// would end the data, and for CR, which is dropped. An LF as first mark gives "\r\n", and losing
// the CR leaves 10 again.
INSTANTIATE_TEST_SUITE_P(
    Lists, MarkBytes,
    ::testing::Values(BytesCase{"the 17-byte example", {{"A.DAT", 1}, {"B.DAT", 0}}, kTwoLevels},
                      BytesCase{"marks from the file kept",
                                {{"A.DAT", 88}, {"B.DAT", -1}},
                                "\x58"
                                "A.DAT\r\n\xFF"
                                "B.DAT\r\n!"},
                      BytesCase{"a name that begins with !", {{"!A.DAT", 1}}, "\x01!A.DAT\r\n!"},
                      BytesCase{"the low 8 bits",
                                {{"A.DAT", 0x141}},
                                "\x41"
                                "A.DAT\r\n!"},
                      BytesCase{"white space keeps its place on the first line",
                                {{"A.DAT", 32}, {"B.DAT", 1}},
                                " A.DAT\r\n\x01"
                                "B.DAT\r\n!"},
                      BytesCase{"an LF mark is stored as CR LF", {{"A.DAT", 10}}, "\r\nA.DAT\r\n!"},
                      BytesCase{"white space after the first line is written as 0",
                                {{"A.DAT", 1}, {"B.DAT", 32}},
                                "\x01"
                                "A.DAT\r\n"
                                "\x00"
                                "B.DAT\r\n!"s},
                      BytesCase{"marks that would end the data are written as 0",
                                {{"A.DAT", 0x21}, {"B.DAT", 0x1A}, {"C.DAT", 0x0D}},
                                "\x00"
                                "A.DAT\r\n"
                                "\x00"
                                "B.DAT\r\n"
                                "\x00"
                                "C.DAT\r\n!"s}),
    [](const auto& p) { return "case" + std::to_string(p.index); });

// Every mark byte on a later line either reads back as itself or was written
// as 0; the names always read back whole.
TEST(MarkBytesRoundTrip, EveryMarkByteReadsBackOrAsZero) {
  for (int b = 0; b < 256; ++b) {
    // Marks are signed once loaded, so bytes from 0x80 up map to negative values: 0xFF is 255 -
    // 256 = -1 and 0x80 is -128.
    const auto mark = static_cast<int16_t>(b < 0x80 ? b : b - 0x100);
    // The mark under test sits on the second line, as the first has looser rules. C.DAT comes
    // after it so that a mark byte which ended the data or shifted the names would show as a
    // missing or wrong last entry.
    const List list(makelist({{"A.DAT", 1}, {"B.DAT", mark}, {"C.DAT", 0}}));
    const List back(loadmarks(markbytes(list.get())));
    // Eight bytes cannot stand as a later mark: the space, the five from 0x09 to 0x0D, 0x1A and
    // the ! at 0x21. Zero is an ordinary mark and reads back as itself.
    const bool kept = !(b == 0x20 || (b >= 0x09 && b <= 0x0D) || b == 0x1A || b == 0x21);
    EXPECT_EQ(entries(back.get()),
              (Entries{{"A.DAT", 1}, {"B.DAT", kept ? mark : 0}, {"C.DAT", 0}}))
        << "mark byte " << b;
  }
}

// ---- The quick take of a saved line --------------------------------------

// Where a line is just what a save writes, takesaved takes it; every other
// line goes the general way. Either way the start-up sees the same mark, the
// same place in the file, and the same answer to whether the line is a save's.
TEST(TakeSaved, GivesWhatTheGeneralReadingGives) {
  const std::vector<std::string> abc = {"A.DAT", "B.DAT", "C.DAT"};
  const struct {
    const char* what;
    std::string bytes;
    // The level names in the order the reader is to expect them, which need not be those in the
    // bytes; several cases differ only in that.
    std::vector<std::string> names;
    // How many lines the quick take accepted. Without this count a reader that sent each line the
    // general way would pass, since both readings would still agree. The first line does not
    // count, so three saved lines give 2. A line that is turned down does not stop the ones after
    // it: with "B.DAT \r\n" in the middle, C.DAT is still taken and the count is 1.
    int taken;
  } cases[] = {
      {"as a save writes it",
       "\x01"
       "A.DAT\r\n\x00"
       "B.DAT\r\n\x01"
       "C.DAT\r\n!"s,
       abc, 2},
      {"the first line goes the general way",
       "\x01"
       "A.DAT\r\n!"s,
       {"A.DAT"},
       0},
      {"white space as the first line's mark",
       " A.DAT\r\n\x01"
       "B.DAT\r\n!"s,
       abc, 1},
      {"an LF mark stored as CR LF",
       "\r\nA.DAT\r\n\x01"
       "B.DAT\r\n!"s,
       abc, 1},
      {"a first entry left out",
       "\x01"
       "ABCDEFGHI.DAT\r\n\x01"
       "A.DAT\r\n\x01"
       "B.DAT\r\n!"s,
       {"A.DAT", "B.DAT"},
       1},
      {"marks from 0x80 up",
       "\x01"
       "A.DAT\r\n\x80"
       "B.DAT\r\n\xFF"
       "C.DAT\r\n!"s,
       abc, 2},
      {"a NUL mark",
       "\x01"
       "A.DAT\r\n\x00"
       "B.DAT\r\n!"s,
       abc, 1},
      {"white space after the name",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT \r\n\x01"
       "C.DAT\r\n!"s,
       abc, 1},
      {"white space after CR LF",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\r\n \x01"
       "C.DAT\r\n!"s,
       abc, 1},
      {"an empty line after",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\r\n\r\n\x01"
       "C.DAT\r\n!"s,
       abc, 1},
      {"a CR after",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\r\n\r\x01"
       "C.DAT\r\n!"s,
       abc, 1},
      {"CR CR LF",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\r\r\n!"s,
       abc, 0},
      {"a CR alone after the name",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\r\x01"
       "C.DAT\r\n!"s,
       abc, 0},
      {"LF alone",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\n!"s,
       abc, 0},
      {"a CR in the name",
       "\x01"
       "A.DAT\r\n\x01"
       "B.\rDAT\r\n!"s,
       abc, 0},
      {"a NUL after the name",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\x00\r\n!"s,
       abc, 0},
      {"the end right after the name",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT"s,
       abc, 0},
      {"the end after its CR",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\r"s,
       abc, 0},
      {"the end right after CR LF",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\r\n"s,
       abc, 1},
      {"0x1A after CR LF",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\r\n\x1A"
       "C.DAT\r\n!"s,
       abc, 1},
      {"the level's name a prefix of the file's",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DATB.DAT\r\n!"s,
       abc, 0},
      {"the file's name a prefix of the level's",
       "\x01"
       "A.DAT\r\n\x01"
       "B.DAT\r\n!"s,
       {"A.DAT", "B.DATB.DAT"},
       0},
      {"another letter case",
       "\x01"
       "A.DAT\r\n\x01"
       "b.dat\r\n!"s,
       abc, 0},
      {"names of five to twelve bytes",
       "\x01"
       "A.DAT\r\n\x01"
       "AB.DAT\r\n\x01"
       "ABC.DAT\r\n\x01"
       "ABCD.DAT\r\n\x01"
       "ABCDE.DAT\r\n\x01"
       "ABCDEFG.DAT\r\n\x01"
       "ABCDEFGH.DAT\r\n!"s,
       {"A.DAT", "AB.DAT", "ABC.DAT", "ABCD.DAT", "ABCDE.DAT", "ABCDEFG.DAT", "ABCDEFGH.DAT"},
       6},
      {"another first byte",
       "\x01"
       "A.DAT\r\n\x01"
       "XBCDEFGH.DAT\r\n!"s,
       {"A.DAT", "ABCDEFGH.DAT"},
       0},
      {"another last byte",
       "\x01"
       "A.DAT\r\n\x01"
       "ABCDEFGH.DAX\r\n!"s,
       {"A.DAT", "ABCDEFGH.DAT"},
       0},
      {"another last byte of seven",
       "\x01"
       "A.DAT\r\n\x01"
       "ABC.DAX\r\n!"s,
       {"A.DAT", "ABC.DAT"},
       0},
      {"another first byte of seven",
       "\x01"
       "A.DAT\r\n\x01"
       "XBC.DAT\r\n!"s,
       {"A.DAT", "ABC.DAT"},
       0},
  };
  for (const auto& c : cases) {
    // A name in the table that could not be a level would make its case meaningless, so the test
    // stops there instead of comparing.
    for (const std::string& name : c.names) ASSERT_TRUE(islevelname(name)) << name;
    int taken = 0;
    EXPECT_TRUE(test::readbothways(c.bytes, c.names, taken)) << c.what;
    EXPECT_EQ(taken, c.taken) << c.what;
  }
}

// Every byte as a later line's mark, and as the byte after its CR LF.
TEST(TakeSaved, EveryByteAroundASavedLine) {
  const std::vector<std::string> abc = {"A.DAT", "B.DAT", "C.DAT"};
  // The same six bytes the loader skips before a mark, spelled out so that the locale plays no
  // part.
  const auto white = [](int b) { return b == ' ' || (b >= '\t' && b <= '\r'); };
  for (int b = 0; b < 256; ++b) {
    // Built with a count so that byte 0 gives a string of length 1; from a literal it would be
    // empty.
    const std::string byte(1, static_cast<char>(b));
    const std::string asmark =
        "\x01"
        "A.DAT\r\n" +
        byte + "B.DAT\r\n!";
    // Here the byte does two jobs: it follows the CR LF of B.DAT and is the mark of C.DAT.
    const std::string after =
        "\x01"
        "A.DAT\r\n\x01"
        "B.DAT\r\n" +
        byte + "C.DAT\r\n!";
    int taken = 0;
    EXPECT_TRUE(test::readbothways(asmark, abc, taken)) << "mark byte " << b;
    // Only the line of B.DAT can be taken, so the count is 0 or 1. White space is skipped, which
    // makes the B the mark and leaves .DAT as the name; 0x1A and ! end the data before the name is
    // reached.
    EXPECT_EQ(taken, white(b) || b == 0x1A || b == '!' ? 0 : 1) << "mark byte " << b;
    taken = 0;
    EXPECT_TRUE(test::readbothways(after, abc, taken)) << "byte after the line " << b;
    // The exact count depends on the byte: an ordinary one lets both B.DAT and C.DAT be taken,
    // which gives 2, while ! or 0x1A ends the data after B.DAT, which gives 1. White space spoils
    // both lines, the first by what follows it and the second by its mark, and gives 0.
    EXPECT_EQ(taken >= 1, !white(b)) << "byte after the line " << b;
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
    // What the store holds before the load; nullopt stands for no file.
    std::optional<std::string> file;
    std::vector<int> pressed;  // levels on which R is pressed, from 1
    int failure;               // every write fails with this; 0: writes work
    bool changed;
    int error;
    // Counts attempts, so a write that was refused is 1 as well.
    int writes;
  };
  const std::string same =
      "\x01"
      "A.DAT\r\n"
      "\x00"
      "B.DAT\r\n!"s;
  // The extra line comes after the end mark, so loading gives the same two entries, yet the bytes
  // are not those a save writes. That difference alone brings a write, with no mark changed.
  const std::string stale = same +
                            "\x01"
                            "GONE.DAT\r\n";
  // The first two cases arm a write failure and still expect error 0, which shows that no write
  // was tried. The pair with nothing pressed and a refused file or no file shows the opposite: a
  // failure is reported even when the run changed no mark.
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
    for (const int n : c.pressed) {
      level* l = numtolevel(n, bl);
      // Pressing R toggles between marked and not: any mark but 0 goes to 0, and 0 goes to 1.
      // Pressed twice, level 2 goes 0, 1, 0 and ends as it started.
      l->onrand = l->onrand == 0 ? 1 : 0;
    }
    // Armed only now, so the load above runs on a store without faults.
    store.failwith(c.failure);
    const SaveResult saved = savefiles(bl, store, loaded.start);
    EXPECT_EQ(saved.changed, c.changed);
    EXPECT_EQ(saved.failure.error, c.error);
    EXPECT_EQ(store.writes(), c.writes);
    // The store holds the new bytes only if a write was made and worked; otherwise it must still
    // hold what the case began with, or nothing if there was no file.
    EXPECT_EQ(store.bytes(), c.failure == 0 && c.writes > 0 ? markbytes(bl) : c.file);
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
  // The one read belongs to getlevels, so the save decided from what the load had kept in
  // loaded.start and the list.
  EXPECT_EQ(store.reads(), 1) << "the load's read only";
  EXPECT_EQ(store.writes(), 0);

  numtolevel(2, bl)->onrand = 1;
  // This save must also move the start marks on to what it has just written; the next step depends
  // on it.
  EXPECT_TRUE(savefiles(bl, store, loaded.start).changed);
  EXPECT_EQ(store.exclusives(), 1);
  EXPECT_EQ(store.bytes(),
            "\x01"
            "A.DAT\r\n\x01"
            "B.DAT\r\n!"s);
  // Level 2 is back at the 0 it was loaded with, while the file now has 1. Measured against the
  // load this would be no change, and the merge would keep the file's 1, so the save has to
  // compare with the marks last saved.
  numtolevel(2, bl)->onrand = 0;  // set back, as after Ctrl-Z and fg
  EXPECT_TRUE(savefiles(bl, store, loaded.start).changed);
  EXPECT_EQ(store.bytes(), same) << "the mark set back was lost";

  // Another run's save since the load: merged as ever.
  MemoryStageStore other(same);
  LevelScan second = getlevels(dir, other);
  ASSERT_EQ(second.levels.size(), 2);
  // Swapping the bytes after the load plays the part of another run's save.
  other.replace(
      "\x01"
      "A.DAT\r\n\x01"
      "B.DAT\r\n!"s);
  // The file no longer matches what was read, so the save takes the lock and merges. This run did
  // not touch B.DAT, so the file's 1 wins; the merged bytes are then those the file already holds,
  // and no write follows.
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
  // A second, fresh StartMarks, because the save above may have altered the one it was given.
  StartMarks other;
  EXPECT_TRUE(savefiles(List(makelist({{"A.DAT", 0}, {"B.DAT", 1}})).get(), store, other).changed);
}

TEST(SaveFiles, WithoutLevelsWritesNothing) {
  test::MemoryStore store("old"s);
  StartMarks start;
  // With no levels there is nothing to merge, and a write would replace marks the file may still
  // hold for levels that were not found this time.
  savefiles(LevelList{}, store, start);
  EXPECT_EQ(store.writes(), 0);
  EXPECT_EQ(store.bytes(), "old"s);
}

// The bytes of a stage mark file holding these lines, in this order.
std::string lines(const Entries& all) { return markbytes(List(makelist(all)).get()); }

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
    // Compared as bytes, so the order of the lines counts as much as the marks.
    Entries saved;
  };
  const Entries none = {{"A.DAT", 0}, {"B.DAT", 0}, {"C.DAT", 0}};
  // Who decides each mark: in the first case A goes 0 to 1 by a press, while B was not pressed and
  // takes the 1 now in the file. Where both runs changed B, the press turns 1 into 0 and the
  // file's 88 is lost. A line that is no level stays behind the level it followed: C, Z, A in the
  // file becomes A, B, C, Z, and X.DAT, with no level before it, stays first. GONE.DAT is dropped
  // as no such file exists.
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
    for (const int n : c.pressed) {
      level* l = numtolevel(n, bl);
      l->onrand = l->onrand == 0 ? 1 : 0;
    }
    // Done after the load and before the save, the window in which another run could have written.
    store.replace(c.now ? std::optional<std::string>(lines(*c.now)) : std::nullopt);
    // These names go to the store and not to the directory that getlevels listed, so they count as
    // files that exist but are no levels of this run.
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
      // Set before the load, so getlevels already meets the failing read and the save has to
      // remember that the file was not seen whole.
      store.failreadwith(error);
      LevelScan loaded = getlevels(dir, store);
      LevelList& bl = loaded.levels;
      ASSERT_EQ(loaded.levels.size(), 2);
      EXPECT_EQ(bl[1].onrand, 1) << "what was read gives its marks";
      if (press) bl[2].onrand = 1;
      const SaveResult saved = savefiles(bl, store, loaded.start);
      EXPECT_EQ(saved.changed, press);
      // The read error is expected with and without a changed mark, while saved.changed follows
      // the press alone.
      EXPECT_EQ(saved.failure.error, error);
      EXPECT_EQ(store.writes(), 0);
    }
  }
}

// ---- The stage mark file on a real directory ---------------------------

const Entries kThreeLevels = {{"A.DAT", 1}, {"B.DAT", 0}, {"C.DAT", 1}};

// Gives each test an empty directory of its own, a fixed umask and the rights of an ordinary user,
// and runs it with both values of Staging.
class StageFileOnDisk : public ::testing::TestWithParam<Staging> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // The read-only tests need this: root passes permission checks on files and directories, so
    // nothing would be refused.
    ASSERT_TRUE(user_.ok()) << "cannot take an ordinary user's rights";
    // The umask belongs to the whole process, so the old one is kept for TearDown to put back; a
    // fixed value makes the modes checked below independent of the caller's.
    old_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask_); }

  std::string path() const { return dir_.file(kStageFileName); }
  StageFile file() const { return StageFile(path(), GetParam()); }
  // Saves with empty start marks, so a mark other than 0 counts as changed in this run and a 0 as
  // untouched. Where the file already marks a level that the list has at 0, the merge would keep
  // the file's mark; a test that has to clear a mark must load with getlevels instead. The result
  // is dropped, so callers judge by the directory.
  void save(const Entries& all) const {
    const List list(makelist(all));
    StageFile stg = file();
    StartMarks start;
    savefiles(list.get(), stg, start);
  }
  // Uses lstat so that a link is seen as itself and not as its target. The function hides the type
  // of the same name within the class, which is why the tests write struct stat in full.
  struct stat stat() const {
    struct stat st {};
    EXPECT_EQ(::lstat(path().c_str(), &st), 0);
    return st;
  }

  test::TempDir dir_;
  // Its initializer uses dir_, so it must be declared after it. Members are destroyed in reverse
  // order, so user_ goes before the directory does.
  test::AsOrdinaryUser user_{dir_};
  mode_t old_umask_ = 0;
};

TEST_P(StageFileOnDisk, ReadsBackWhatItSaved) {
  save(kThreeLevels);
  StageFile stg = file();
  const List back(loadstagefile(stg));
  EXPECT_EQ(entries(back.get()), kThreeLevels);
  // Only the stage file may remain; a staging file left behind would show up here.
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

TEST_P(StageFileOnDisk, ReplacesTheOldFileAsAWhole) {
  // Far longer than the new bytes, so a tail left from the old content would show.
  ASSERT_TRUE(dir_.write(kStageFileName, std::string(4000, 'x')));
  const ino_t before = stat().st_ino;
  save(kThreeLevels);
  EXPECT_EQ(dir_.read(kStageFileName),
            "\x01"
            "A.DAT\r\n"
            "\x00"
            "B.DAT\r\n"
            "\x01"
            "C.DAT\r\n!"s);
  // The old file exists until the new one takes its name, so the two cannot share an inode number.
  EXPECT_NE(stat().st_ino, before) << "rewritten in place, not replaced";
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

// A save that would write the bytes the file holds leaves it as it is: the
// same inode and times, whatever its mode.
TEST_P(StageFileOnDisk, UnchangedMarksLeaveTheFileUntouched) {
  const std::string bytes = markbytes(List(makelist(kThreeLevels)).get());
  for (const mode_t mode : {0644, 0444}) {
    ::unlink(path().c_str());
    ASSERT_TRUE(dir_.write(kStageFileName, bytes, mode));
    // A time long past, so a write during the test gives an mtime that plainly differs.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), times, 0), 0);
    const struct stat before = stat();
    const List list(makelist(kThreeLevels));
    StageFile stg = file();
    // With empty start marks A.DAT and C.DAT count as changed, so what prevents the write is that
    // the merged bytes equal those in the file.
    StartMarks start;
    EXPECT_EQ(savefiles(list.get(), stg, start).failure.error, 0);
    const struct stat after = stat();
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // The ctime cannot be set by a program, so comparing it down to the nanosecond also catches a
    // chmod, or a write that put the mtime back. It is read after utimensat, which changes it too.
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
  }
}

// A plain save of a file that names just the levels, as the load found it:
// nothing waits for another run's lock, and the file keeps its inode and
// times.
TEST_P(StageFileOnDisk, NothingToWriteWaitsForNoLock) {
  const std::string bytes = markbytes(List(makelist(kThreeLevels)).get());
  ASSERT_TRUE(dir_.write(kStageFileName, bytes));
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), times, 0), 0);
  const struct stat before = stat();
  const int held = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file, not to the process, so this one would also hold up a
  // second open of the directory made by the save in this same test.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ListedDirectory levels({"A.DAT", "B.DAT", "C.DAT"});
  StageFile stg = file();
  LevelScan loaded = getlevels(levels, stg);
  LevelList& bl = loaded.levels;
  ASSERT_EQ(loaded.levels.size(), 3);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(savefiles(bl, stg, loaded.start).failure.error, 0);
  // The lock is held until after this check, so time spent waiting for it would show.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{500});
  ::close(held);
  const struct stat after = stat();
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_P(StageFileOnDisk, NewFileGetsTheUmask) {
  for (const mode_t mask : {022, 077, 002}) {
    ::unlink(path().c_str());
    ::umask(mask);
    save(kThreeLevels);
    // Mask 022 gives 0644, 077 gives 0600 and 002 gives 0664. The file is removed in each round
    // because one that exists keeps its own bits.
    EXPECT_EQ(stat().st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
  }
}

TEST_P(StageFileOnDisk, KeepsThePermissionBits) {
  // Several of these modes hold bits that the umask of 022 takes from a new file: 0666 would come
  // out as 0644. The replacement therefore has to be given the old file's bits explicitly.
  for (const mode_t mode : {0600, 0640, 0604, 0666, 0700}) {
    ASSERT_TRUE(dir_.write(kStageFileName, kTwoLevels, mode));
    save(kThreeLevels);
    EXPECT_EQ(stat().st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(dir_.read(kStageFileName), markbytes(List(makelist(kThreeLevels)).get()));
  }
}

// Replacing a file needs rights on the directory only, so a rename would succeed here. The save
// has to respect the file's own missing write permission, which the unchanged inode confirms.
TEST_P(StageFileOnDisk, ReadOnlyFileKeepsItsContent) {
  ASSERT_TRUE(dir_.write(kStageFileName, kTwoLevels, 0444));
  const struct stat before = stat();
  save(kThreeLevels);
  EXPECT_EQ(dir_.read(kStageFileName), kTwoLevels);
  EXPECT_EQ(stat().st_ino, before.st_ino);
  EXPECT_EQ(stat().st_mode, before.st_mode);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

TEST_P(StageFileOnDisk, ReadOnlyDirectoryWithWritableFileRewritesInPlace) {
  // The new content is 25 bytes, 8 for each of three lines and 1 for the end mark, so writing over
  // these 100 in place must also cut the file short.
  ASSERT_TRUE(dir_.write(kStageFileName, std::string(100, 'x'), 0640));
  const ino_t before = stat().st_ino;
  // Only now, as the file could not be created once the directory refuses new names. The save
  // cannot stage there either, which leaves writing in place.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  save(kThreeLevels);
  EXPECT_EQ(dir_.read(kStageFileName), markbytes(List(makelist(kThreeLevels)).get()));
  EXPECT_EQ(stat().st_ino, before);
  EXPECT_EQ(stat().st_mode & 07777, 0640);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

TEST_P(StageFileOnDisk, ReadOnlyDirectoryWithoutFileCreatesNothing) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  save(kThreeLevels);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{});
}

TEST_P(StageFileOnDisk, NoLevelFileLeavesTheFileUntouched) {
  // The line after the end mark is never loaded, so a save that rewrote the file would lose it and
  // be noticed.
  ASSERT_TRUE(dir_.write(kStageFileName, kTwoLevels + "\x01"
                                                      "OLD.DAT\r\n"));
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), times, 0), 0);
  const struct stat before = stat();
  StageFile stg = file();
  StartMarks start;
  savefiles(LevelList{}, stg, start);
  const struct stat after = stat();
  EXPECT_EQ(dir_.read(kStageFileName), kTwoLevels +
                                           "\x01"
                                           "OLD.DAT\r\n");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

TEST_P(StageFileOnDisk, NoLevelFileCreatesNoFile) {
  StageFile stg = file();
  StartMarks start;
  savefiles(LevelList{}, stg, start);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{});
}

// A full disk, as the file size limit makes one: the write fails midway.
TEST_P(StageFileOnDisk, FailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(dir_.write(kStageFileName, kTwoLevels, 0640));
  Entries many;
  // Ten entries of 9 bytes, ninety of 10 and the end mark make 991 bytes, well past the limit of
  // 64 set below, while the old file with its 17 stays under it.
  for (int i = 0; i < 100; ++i) {
    many.emplace_back("L" + std::to_string(i) + ".DAT", 1);
  }
  {
    // Lives only in this block, so the checks after it run without the limit.
    const test::FileSizeLimit limit(64);
    ASSERT_TRUE(limit.ok());
    save(many);
  }

  EXPECT_EQ(dir_.read(kStageFileName), kTwoLevels);
  EXPECT_EQ(stat().st_mode & 07777, 0640);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

// A link is read through, but a save never writes through it: the link is
// replaced by a file of its own, so the marks are kept and nothing elsewhere
// is touched.
TEST_P(StageFileOnDisk, LinkIsReadThroughAndReplacedBySaving) {
  ASSERT_TRUE(dir_.write("target", kTwoLevels));
  ASSERT_EQ(::symlink("target", path().c_str()), 0);
  StageFile stg = file();
  // Read before the save, because afterwards the link is gone and the name belongs to a regular
  // file.
  const List read(loadstagefile(stg));
  EXPECT_EQ(entries(read.get()), (Entries{{"A.DAT", 1}, {"B.DAT", 0}})) << "a link is read";
  save(kThreeLevels);
  EXPECT_EQ(dir_.read("target"), kTwoLevels);
  EXPECT_TRUE(S_ISREG(stat().st_mode));
  EXPECT_EQ(dir_.read(kStageFileName), markbytes(List(makelist(kThreeLevels)).get()));
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{kStageFileName, "target"}));
}

TEST_P(StageFileOnDisk, DanglingLinkIsReplacedByTheMarks) {
  ASSERT_EQ(::symlink("nowhere", path().c_str()), 0);
  save(kThreeLevels);
  EXPECT_TRUE(S_ISREG(stat().st_mode));
  EXPECT_EQ(dir_.read(kStageFileName), markbytes(List(makelist(kThreeLevels)).get()));
  // Opening the link for writing with creation allowed would have made the file "nowhere"; its
  // absence shows that the save did not go through the link.
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

// Neither reading nor saving may block on a fifo or act on anything but a
// regular file.
TEST_P(StageFileOnDisk, OtherFileKindsAreLeftAlone) {
  for (const char* kind : {"directory", "fifo", "socket"}) {
    SCOPED_TRACE(kind);
    const std::string p = path();
    int made = -1;
    int sock = -1;
    if (std::string(kind) == "directory") {
      made = ::mkdir(p.c_str(), 0755);
    } else if (std::string(kind) == "fifo") {
      made = ::mkfifo(p.c_str(), 0644);
    } else {
      sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // The length must be below the size of sun_path, not equal to it: copy adds no NUL, and the
      // zeroed address supplies one only if a byte is left over.
      ASSERT_LT(p.size(), sizeof addr.sun_path);
      p.copy(addr.sun_path, p.size());
      made = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ASSERT_EQ(made, 0);
    const mode_t type = stat().st_mode & S_IFMT;
    StageFile stg = file();
    // A plain open of a fifo for reading waits for a writer. None ever comes here, so a read that
    // did not guard against this would hang the test.
    EXPECT_EQ(stg.read().bytes, std::nullopt);
    save(kThreeLevels);
    EXPECT_EQ(stat().st_mode & S_IFMT, type);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
    // Closing a socket leaves its name in the directory. Of the rmdir and unlink that follow, one
    // removes the name whatever its kind and the other's failure is ignored, so the next kind
    // finds the path free.
    if (sock >= 0) {
      ::close(sock);
    }
    ::rmdir(p.c_str());
    ::unlink(p.c_str());
  }
}

TEST_P(StageFileOnDisk, MissingFileReadsAsNone) {
  StageFile stg = file();
  EXPECT_EQ(stg.read().bytes, std::nullopt);
  // No file is an ordinary start, giving an empty list.
  EXPECT_TRUE(loadstagefile(stg).empty());
}

TEST_P(StageFileOnDisk, ReadingStopsAtTheLimit) {
  std::string big =
      "\x01"
      "A.DAT\r\n";
  // The padding puts the B.DAT entry exactly at the limit. Spaces before a mark are skipped, so
  // reading even a little further would add B.DAT to the list.
  big.resize(kStageFileMax, ' ');
  big +=
      "\x01"
      "B.DAT\r\n!";
  ASSERT_TRUE(dir_.write(kStageFileName, big));
  StageFile stg = file();
  const List read(loadstagefile(stg));
  EXPECT_EQ(entries(read.get()), (Entries{{"A.DAT", 1}}));
}

// A file this user may write but not read, and one past the read limit, are
// never written back: the marks after the limit, or all of them, would go.
TEST_P(StageFileOnDisk, FileNotReadInFullIsNeverWrittenBack) {
  // The end mark is cut off so that the data really goes on past the limit; with it in place,
  // C.DAT would be behind the end and losing it would not matter.
  std::string big = kTwoLevels.substr(0, kTwoLevels.size() - 1);
  big.resize(kStageFileMax, ' ');
  big +=
      "\x01"
      "C.DAT\r\n!";
  const struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
    int error;
  } cases[] = {
      {"write permission only", kTwoLevels, 0200, EACCES},
      {"past the read limit", big, 0644, EFBIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(dir_.write(kStageFileName, c.bytes, c.mode));
    StageFile stg = file();
    ListedDirectory levels({"A.DAT", "B.DAT", "C.DAT"});
    LevelScan loaded = getlevels(levels, stg);
    LevelList& bl = loaded.levels;
    EXPECT_EQ(stg.read().failure.error, c.error);
    numtolevel(3, bl)->onrand = 0;
    // This is the change that counts. C.DAT was never read, so the 0 set above is what it had
    // already, while B.DAT goes from 0 to 1 and gives the save a reason to write.
    numtolevel(2, bl)->onrand = 1;
    const SaveResult saved = savefiles(bl, stg, loaded.start);
    EXPECT_TRUE(saved.changed);
    EXPECT_EQ(saved.failure.error, c.error);
    ::chmod(path().c_str(), 0644);
    // Reading back needs the chmod above, since the first case's mode of 0200 keeps the test out
    // as well.
    EXPECT_EQ(dir_.read(kStageFileName), c.bytes);
  }
}

// Where the directory cannot take a staging file, a file with the same names
// in the same order gets only its changed marks written; a file with another
// name too is left alone rather than changed through its other name.
TEST_P(StageFileOnDisk, InPlaceWritesOnlyTheChangedMarksAndNeverThroughALink) {
  const std::string before = lines(kThreeLevels);
  ASSERT_TRUE(dir_.write(kStageFileName, before, 0644));
  const ino_t ino = stat().st_ino;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  {
    StageFile stg = file();
    ListedDirectory levels({"A.DAT", "B.DAT", "C.DAT"});
    LevelScan loaded = getlevels(levels, stg);
    LevelList& bl = loaded.levels;
    numtolevel(1, bl)->onrand = 0;
    numtolevel(2, bl)->onrand = 1;
    EXPECT_EQ(savefiles(bl, stg, loaded.start).failure.error, 0);
  }
  EXPECT_EQ(stat().st_ino, ino);
  // A was cleared, B set and C left alone; names and order match the file, so only mark bytes had
  // to change.
  EXPECT_EQ(dir_.read(kStageFileName), lines({{"A.DAT", 0}, {"B.DAT", 1}, {"C.DAT", 1}}));

  ::chmod(dir_.path().c_str(), 0755);
  // Needs a writable directory for a moment, and gives the file a second name with the same inode:
  // writing in place would now change "other" too.
  ASSERT_EQ(::link(path().c_str(), dir_.file("other").c_str()), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  const std::string linked = *dir_.read(kStageFileName);
  // The two rounds cover both kinds of writing in place: the same names, where single mark bytes
  // would do, and a different list, which needs the whole content rewritten. Both must be refused.
  for (const bool samenames : {true, false}) {
    SCOPED_TRACE(samenames ? "the same names" : "another level");
    StageFile stg = file();
    ListedDirectory levels(samenames ? std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT"}
                                     : std::vector<std::string>{"A.DAT", "D.DAT"});
    LevelScan loaded = getlevels(levels, stg);
    LevelList& bl = loaded.levels;
    // The file has A.DAT at 0 by now, so this is a real change. Without one, the first round would
    // have nothing to write and report no error.
    bl[1].onrand = 1;
    EXPECT_EQ(savefiles(bl, stg, loaded.start).failure.error, EMLINK);
    EXPECT_EQ(dir_.read("other"), linked);
    EXPECT_EQ(dir_.read(kStageFileName), linked);
  }
}

INSTANTIATE_TEST_SUITE_P(Staging, StageFileOnDisk,
                         ::testing::Values(Staging::unnamed, Staging::named), [](const auto& p) {
                           // Names the two runs of each disk test, so that a failure tells which
                           // way of staging it came from.
                           return p.param == Staging::unnamed ? "Unnamed" : "Named";
                         });

}  // namespace
}  // namespace kvstage
