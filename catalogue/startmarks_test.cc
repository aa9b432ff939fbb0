/*
 * Feeds stage mark files held in memory to the reader, with no file on disk. One test asks whether
 * a file counts as exactly what a save would write, the other whether the marks come out right in
 * and out of order. Both ask for the levels in list order and finish afterwards, as the reader
 * requires.
 */
#include "catalogue/startmarks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvstage {
namespace {

using namespace std::string_literals;

// The s suffix keeps the zero byte that is B.DAT's mark; as a plain C string the text would end
// there.
const std::string kTwoLevels =
    "\x01"
    "A.DAT\r\n"
    "\x00"
    "B.DAT\r\n"
    "!"s;

// The load notes whether the file names exactly the levels listed, in their
// order, with marks a save writes as they are, and nothing more.
TEST(StartMarksWhole, OnlyWhatASaveWouldWrite) {
  const std::vector<std::string> two = {"A.DAT", "B.DAT"};
  // With "a line more", both levels read exactly but C.DAT's line is left before the end mark.
  // With "a line less", B.DAT is asked for when only "!" remains, so the order is lost.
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
  // A file not read to its end starts out inexact, so in the second round even the "as written"
  // row must not be whole.
  for (const bool readwhole : {true, false}) {
    for (const auto& c : cases) {
      StartMarksReader reader(c.bytes, readwhole);
      LevelList list;
      for (const std::string& name : c.levels) list.append(name, reader.of(name));
      EXPECT_EQ(reader.finish(list).whole, c.whole && readwhole)
          << c.what << (readwhole ? "" : ", not read to its end");
    }
  }
}

// The marks are those of the file in either case: read in order, or looked
// up once the order is left.
TEST(StartMarksReader, GivesTheFilesMarksInOrderOrNot) {
  // The second mark is 0x58, which is 88, a printable byte; the split literal keeps the "B" after
  // it out of the escape.
  const std::string bytes =
      "\x01"
      "A.DAT\r\n\x58"
      "B.DAT\r\n\x01"
      "C.DAT\r\n!"s;
  // In the row with X.DAT, A.DAT is read in order, X.DAT breaks the order and gets 0, and C.DAT
  // then comes from the index as 1. The folded row shows that letter case does not hide a mark,
  // though it does stop a file from being whole above.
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
    StartMarksReader reader(bytes, true);
    LevelList list;
    for (const std::string& name : c.levels) list.append(name, reader.of(name));
    // The marks compared are those finish copies from the list, so a mark has to survive the
    // append too.
    EXPECT_EQ(reader.finish(list).marks, c.marks) << c.what;
  }
}

}  // namespace
}  // namespace kvstage
