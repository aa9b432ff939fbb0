/*
 * Pins down the byte format of the stage mark file from both sides: what reading makes of given
 * bytes, and what bytes saving gives for a list of entries. One table of byte strings goes through
 * both the list loader and the index, and a second table goes through the writer. A round trip
 * then joins writer and loader for all 256 mark bytes. The last tests compare the quick take of a
 * saved line with the general reading, and step through a MarkReader directly. Each case brings
 * its own bytes or list, so the tests need no order among themselves.
 */
#include "catalogue/stagefile.h"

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

// ---- Loading -----------------------------------------------------------

struct LoadCase {
  // Becomes the test's name once the generator below has cleaned it, so it must stay unique in the
  // table even with its punctuation gone.
  const char* what;
  // A case with a zero byte needs the s suffix: converted from a plain literal, the string would
  // stop at the first NUL. The literals are split after an escape because a hex escape takes in
  // every hex digit that follows: "\x01A.DAT" would begin with the single byte 0x1A, not with mark
  // 1 and an A.
  std::string bytes;
  // Marks are signed here: a mark byte from 0x80 up stands as its value less 256, so 0xFF is -1
  // and 0x80 is -128.
  Entries expected;
};

// Both tests below run on this one fixture, so a case added to the table checks the list loader
// and the index alike.
class LoadMarks : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadMarks, GivesTheEntriesInFileOrder) {
  const List list(loadmarks(GetParam().bytes));
  EXPECT_EQ(entries(list.get()), GetParam().expected);
}

// Parsed straight into the index, the same bytes give each name the mark of
// its first entry.
TEST_P(LoadMarks, IndexHoldsTheFirstMarkOfEachName) {
  // A fresh index for each case, so no mark found below can come from another case's bytes.
  MarkIndex index;
  test::indexmarks(GetParam().bytes, index);
  const Entries& all = GetParam().expected;
  // Only the expected names are looked up. A surplus entry would go unnoticed here; the list
  // comparison above is what catches it.
  for (size_t i = 0; i < all.size(); ++i) {
    // The search starts at the front rather than taking entry i's own mark: for entries A.DAT 1
    // and A.DAT 0, both lookups must give 1. It finds entry i at the latest, so the result can be
    // dereferenced without a check against the end.
    const auto first = std::find_if(all.begin(), all.end(), [&](const auto& e) {
      return samename(e.first.c_str(), all[i].first.c_str());
    });
    EXPECT_EQ(index.checkifonrand(all[i].first), first->second) << all[i].first;
  }
}

// An entry is a mark byte, optional white space, then a name that runs to white space, 0x1A or the
// end of the data. White space is also skipped before every mark but the first, which is why "
// A.DAT" loads with mark 32 while "A.DAT \n\t!" ends at the "!". The example is 17 bytes: two
// lines of 1 + 5 + 2, and the end mark. A name may have 12 bytes, as ABCDEFGH.DAT has; one of 14
// is dropped without losing the entry after it.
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
      // GoogleTest takes only letters, digits and underscores in a parameter name, so "mark 0xFF
      // is -1, not the end" becomes "mark_0xFF_is__1__not_the_end".
      std::string name;
      for (const char c : std::string(p.param.what)) {
        // The cast matters because isalnum is undefined for a negative char other than EOF.
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      }
      return name;
    });

// ---- Writing -----------------------------------------------------------

struct BytesCase {
  const char* what;
  // Marks may be wider than the byte they are stored in, as 0x141 in the table is.
  Entries list;
  std::string expected;
};

class MarkBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(MarkBytes, WritesDosLinesAndTheEndMark) {
  const List list(makelist(GetParam().list));
  // The whole output is compared, so a missing CR, a missing end mark or a stray byte after it
  // fails the test.
  EXPECT_EQ(test::savedbytes(list.get()), GetParam().expected);
}

// The writer alters a mark where the loader would misread it. A space as the mark of a later line
// would be skipped and the B of B.DAT taken as the mark, so 0 is written; on the first line it can
// stay. 0x21 and 0x1A would end the data. 0x141 keeps its low byte, 0x41. Mark 10 goes out as CR
// LF, and as the loader drops the CR, it still reads back as 10. These tests are named by
// position, so inserting a case renames those after it.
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
    // The same signed reading as the loader's: byte 0x7F is 127, byte 0x80 is -128.
    const auto mark = static_cast<int16_t>(b < 0x80 ? b : b - 0x100);
    // The mark under test stands between two plain entries. A.DAT puts it on a later line, where
    // white space cannot be a mark, and C.DAT shows that it neither ended the data nor shifted
    // what follows.
    const List list(makelist({{"A.DAT", 1}, {"B.DAT", mark}, {"C.DAT", 0}}));
    const List back(loadmarks(test::savedbytes(list.get())));
    // Eight bytes cannot stand as a later mark: the space, 0x09 to 0x0D, 0x1A and 0x21. Byte 0
    // counts as kept, since it reads back as itself.
    const bool kept = !(b == 0x20 || (b >= 0x09 && b <= 0x0D) || b == 0x1A || b == 0x21);
    EXPECT_EQ(entries(back.get()),
              (Entries{{"A.DAT", 1}, {"B.DAT", kept ? mark : 0}, {"C.DAT", 0}}))
        << "mark byte " << b;
  }
}

// ---- A saved line read with its name expected ------------------------------

// Where a line is just what a save writes for the name expected, the reader
// takes it at once; every other line goes the general way. Either way the
// start-up sees the same mark, the same place in the file, and the same
// answer to whether the line is a save's.
TEST(ExpectedName, GivesWhatTheGeneralReadingGives) {
  const std::vector<std::string> abc = {"A.DAT", "B.DAT", "C.DAT"};
  const struct {
    const char* what;
    std::string bytes;
    // The names asked for, in order. There may be more of them than the file has lines, so the
    // reader is also asked past the end of the data.
    std::vector<std::string> names;
    // How many lines the quick way must take. Without this count, a quick way that never took a
    // line would still pass. In the first case A.DAT goes the general way as the first line, then
    // B.DAT and C.DAT are taken, which gives 2. With a space after B.DAT, that line falls back but
    // C.DAT is taken again, which gives 1.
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
      // A save writes an LF mark on the first line as CR LF: a bare LF there
      // is read as the same mark, but it is not the saved line.
      {"a bare LF as the first line's mark",
       "\nA.DAT\r\n\x01"
       "B.DAT\r\n!"s,
       abc, 1},
      {"an LF mark, then an LF as white space",
       "\n\nA.DAT\r\n\x01"
       "B.DAT\r\n!"s,
       abc, 1},
      {"CR LF as the first line's mark",
       "\r\nA.DAT\r\n\x01"
       "B.DAT\r\n!"s,
       abc, 1},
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
    for (const std::string& name : c.names) {
      // The quick take may only be asked for a level's name, so a table row that breaks this stops
      // the whole test here instead of giving a misleading result below.
      ASSERT_TRUE(isdatname(name) && haslevelbytes(name)) << name;
    }
    int taken = 0;
    EXPECT_TRUE(test::readbothways(c.bytes, c.names, taken)) << c.what;
    EXPECT_EQ(taken, c.taken) << c.what;
  }
}

// Every byte as a later line's mark, and as the byte after its CR LF.
TEST(ExpectedName, EveryByteAroundASavedLine) {
  const std::vector<std::string> abc = {"A.DAT", "B.DAT", "C.DAT"};
  // Space and the five bytes from tab to CR, spelled out so that the locale has no say in it.
  const auto white = [](int b) { return b == ' ' || (b >= '\t' && b <= '\r'); };
  for (int b = 0; b < 256; ++b) {
    // Built by length and character, so that byte 0 gives a string of one NUL and not an empty
    // one.
    const std::string byte(1, static_cast<char>(b));
    const std::string asmark =
        "\x01"
        "A.DAT\r\n" +
        byte + "B.DAT\r\n!";
    // Here the byte follows the finished line of B.DAT, in the place of C.DAT's mark.
    const std::string after =
        "\x01"
        "A.DAT\r\n\x01"
        "B.DAT\r\n" +
        byte + "C.DAT\r\n!";
    int taken = 0;
    EXPECT_TRUE(test::readbothways(asmark, abc, taken)) << "mark byte " << b;
    // A white byte is skipped, so B becomes the mark and ".DAT" the name, which is not the one
    // expected; 0x1A and "!" end the data before B.DAT. Any other byte, NUL included, is a mark a
    // saved line can hold.
    EXPECT_EQ(taken, white(b) || b == 0x1A || b == '!' ? 0 : 1) << "mark byte " << b;
    taken = 0;
    EXPECT_TRUE(test::readbothways(after, abc, taken)) << "byte after the line " << b;
    // At least 1, because the count depends on what the byte does next: a usable mark lets C.DAT
    // be taken too, giving 2, while "!" or 0x1A ends the data after B.DAT, giving 1. A white byte
    // keeps B.DAT from being taken, and C.DAT then loses its C to the mark, giving 0.
    EXPECT_EQ(taken >= 1, !white(b)) << "byte after the line " << b;
  }
}

// The reader gives every entry, names that stand whole in the bytes and
// names with CRs in them alike.
TEST(MarkReader, GivesTheEntriesOfAnyBytes) {
  // Mark 3 is followed by CR LF before its name, which is skipped as white space. The last name is
  // D.DAT, a NUL and E.DAT, 11 bytes in all: short enough to fit, so it is the NUL alone that
  // leaves it out.
  const std::string bytes =
      "\x01"
      "A.DAT\r\n\x02"
      "B.\rDAT\r\n\x03"
      "\r\nC.DAT  \t\x04"
      "D.DAT\x00"
      "E.DAT\r\n!"s;
  MarkReader reader(bytes);
  Entries read;
  // A view owns no bytes, so the loop copies each name into a string before it asks for the next.
  std::string_view name;
  int16_t mark = 0;
  while (reader.next(name, mark)) read.emplace_back(std::string(name), mark);
  EXPECT_EQ(read, (Entries{{"A.DAT", 1}, {"B.DAT", 2}, {"C.DAT", 3}}))
      << "a name with a NUL in it is left out";
}

}  // namespace
}  // namespace kvstage
