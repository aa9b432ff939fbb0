#include "catalogue/level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace kvstage {
namespace {

// Any name that ends in ".dat" in any letter case is a dat name, whether or
// not it can be a level's name.
TEST(IsDatName, MatchesDotDatInAnyLetterCase) {
  for (const char* name : {"A.DAT", "a.dat", "ABCDEFGHI.DAT", "A B.DAT", "A\x01.DAT", "x.dAt",
                           ".H.DAT", "A.B.DAT", "\x82.DAT"}) {
    EXPECT_TRUE(isdatname(name)) << name;
  }
  for (const char* name : {"", "DAT", "A.DATA", "A.DAT.BAK", "A_DAT"}) {
    EXPECT_FALSE(isdatname(name)) << name;
  }
}

// The bytes a level name may hold, checked a word at a time, against the
// rule byte by byte: every byte at every place of names of each length.
TEST(HasLevelBytes, RefusesWhiteSpaceAndControlBytesAnywhere) {
  const auto namebyte = [](int b) { return b > 0x20 && b != 0x7F; };
  for (size_t length = 1; length <= kNameMax + 1; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string name(length, 'A');
        name[at] = static_cast<char>(b);
        EXPECT_EQ(haslevelbytes(name), namebyte(b) && length <= kNameMax)
            << "byte " << b << " at " << at << " of " << length;
      }
    }
  }
  EXPECT_TRUE(haslevelbytes(""));
  EXPECT_TRUE(haslevelbytes("\x80\xFF\x81\xFE\x21~\x7E!.DAT"));
}

// ---- The list ------------------------------------------------------------

TEST(LevelList, NumbersTheRecordsInOrderAndKeepsTwelveBytes) {
  LevelList list;
  EXPECT_TRUE(list.empty());
  std::vector<std::string> all;
  for (int i = 0; i < 1000; ++i) {  // past the first growth
    all.push_back("N" + std::to_string(i) + ".DAT");
    ASSERT_TRUE(list.append(all.back(), static_cast<int16_t>(i % 3)));
  }
  ASSERT_TRUE(list.append("ABCDEFGH.DATX", 1));  // only 12 bytes are kept
  all.push_back("ABCDEFGH.DAT");
  ASSERT_EQ(list.size(), 1001);
  int n = 0;
  for (const level& rec : list) {
    EXPECT_EQ(rec.num, ++n);
    EXPECT_EQ(rec.name, all[static_cast<size_t>(n - 1)]);
  }
  EXPECT_EQ(numtolevel(1000, list)->onrand, 999 % 3);
  EXPECT_EQ(numtolevel(1001, list), &list[1001]);
  for (const int outside : {0, -1, 1002}) EXPECT_EQ(numtolevel(outside, list), nullptr);
}

// A record holds the name's bytes, at most twelve, and NULs after them to
// the end of its field, whatever the length.
TEST(LevelList, KeepsNamesOfEveryLengthWithNulsAfter) {
  const std::string bytes = "ABCDEFGH.DATXY";
  LevelList list;
  for (size_t length = 0; length <= bytes.size(); ++length) {
    ASSERT_TRUE(list.append(std::string_view(bytes).substr(0, length), 0));
  }
  for (const level& rec : list) {
    const size_t length = std::min(static_cast<size_t>(rec.num - 1), static_cast<size_t>(kNameMax));
    EXPECT_EQ(std::string(rec.name, sizeof rec.name),
              bytes.substr(0, length) + std::string(sizeof rec.name - length, '\0'))
        << rec.num - 1 << " bytes";
  }
}

// With room reserved the records stay where they are while that many come;
// a reservation of none leaves the list as it was.
TEST(LevelList, ReservedRoomKeepsTheRecordsInPlace) {
  LevelList list;
  list.reserve(1000);
  ASSERT_TRUE(list.append("A.DAT", 1));
  const level* first = &list[1];
  for (int i = 2; i <= 1000; ++i) ASSERT_TRUE(list.append("B.DAT", 0));
  EXPECT_EQ(&list[1], first);
  list.reserve(-1);
  list.reserve(0);
  EXPECT_EQ(list.size(), 1000);
  EXPECT_STREQ(list[1].name, "A.DAT");
}

// A page holds the levels from its first on, as many as it has room for,
// fewer on the last page and none past the end.
TEST(LevelList, GivesTheLevelsOfAPage) {
  LevelList list;
  for (int i = 1; i <= 10; ++i) list.append("L" + std::to_string(i) + ".DAT", 0);
  const struct {
    int first;
    int count;
    int from;  // the first level's num; 0: none
    size_t size;
  } cases[] = {{1, 4, 1, 4},   {5, 4, 5, 4},   {9, 4, 9, 2}, {11, 4, 0, 0},
               {1, 20, 1, 10}, {10, 1, 10, 1}, {0, 3, 1, 3}, {3, 0, 0, 0}};
  for (const auto& c : cases) {
    const std::span<const level> page = list.page(c.first, c.count);
    EXPECT_EQ(page.size(), c.size) << c.first << " " << c.count;
    if (!page.empty()) {
      EXPECT_EQ(page.front().num, c.from) << c.first << " " << c.count;
    }
  }
}

// killlist releases every record of a list, whatever its size, and leaves
// the others alone; the sanitizer build catches a record released twice, too
// early or never.
TEST(LevelList, KillListReleasesTheWholeList) {
  const auto build = [](int n) {
    LevelList list;
    for (int i = 0; i < n; ++i) list.append("L" + std::to_string(i) + ".DAT", 0);
    return list;
  };
  LevelList first = build(300);
  LevelList second = build(5);
  LevelList third = build(256);
  killlist(second);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(numtolevel(1, second), nullptr);
  EXPECT_STREQ(numtolevel(149, first)->name, "L148.DAT");
  EXPECT_STREQ(numtolevel(256, third)->name, "L255.DAT");
  killlist(first);
  EXPECT_STREQ(third[1].name, "L0.DAT");
}

}  // namespace
}  // namespace kvstage
