/*
 * Checks the search and the typed text apart from each other, with tables of cases. The search
 * tests build small level lists and compare the number found, where 0 means none. The typing tests
 * play steps on a fresh text and compare both what it holds at the end and what each single call
 * returned, since a right text can hide a wrong answer on the way there.
 */
#include "selector/findline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/levels.h"

namespace kvstage {
namespace {

// Each list has one level, so a match gives 1 and a miss 0. '[' and '{', like '@' and '`', differ
// by 0x20 just as the two cases of a letter do: folding by that bit alone would wrongly match
// them. "ABAAB" has a false start at its first A, and the match begins at the third byte.
TEST(NameContains, AsciiLettersFoldOtherBytesMatchExactly) {
  const struct {
    const char* name;
    const char* text;
    bool holds;
  } cases[] = {
      {"LVL137.DAT", "lvl137", true},
      {"LVL137.DAT", "Vl13", true},
      {"lvl137.dat", "LVL137.DAT", true},
      {"LVL137.DAT", "137.dat", true},
      {"LVL137.DAT", "lvl138", false},
      {"LVL137.DAT", "LVL137.DATX", false},
      {"LVL137.DAT", "", true},
      {"", "", true},
      {"", "a", false},
      {"A.DAT", "a.dat", true},
      {"AB.DAT", "a b", false},
      // Only ASCII letters fold: no other byte, and no letter outside ASCII.
      {"CAF\xc3\x89.DAT", "caf\xc3\x89", true},
      {"CAF\xc3\x89.DAT", "caf\xc3\xa9", false},
      {"caf\x82.dat", "CAF\x82", true},
      {"caf\x82.dat", "CAF\xa2", false},
      {"[1].DAT", "{1}", false},
      {"@.DAT", "`", false},
      {"X\xc3\xa9Y.DAT", "\xc3", true},
      {"AAB.DAT", "aab", true},
      {"ABAAB.DAT", "aab", true},
  };
  for (const auto& c : cases) {
    const test::List one(test::makelist({{c.name, 0}}));
    // Made anew for each row: the names are kept by the first level's address and the list's size,
    // and these lists all have one level, so a list at a reused address would be searched under
    // the old names.
    FoldedNames names;
    EXPECT_EQ(names.find(one.get(), c.text, Seek::first), c.holds ? 1 : 0)
        << c.name << " / " << c.text;
  }
}

// "cave" is held by levels 1, 3 and 4, which the wrap-around rows lean on: next from 4 has no
// later match and goes to 1, previous from 1 has no earlier one and goes to 4. "1.dat" is held by
// 1, 2 and 5, and Seek::first gives 1 even with 5 selected.
TEST(FindLevel, FirstNextAndPreviousWrapAround) {
  const test::List levels(test::makelist(
      {{"CAVE1.DAT", 0}, {"ICE1.DAT", 0}, {"CAVE2.DAT", 0}, {"cave3.dat", 0}, {"SKY1.DAT", 0}}));
  const struct {
    const char* text;
    Seek seek;
    int num;  // selected before
    int found;
  } cases[] = {
      {"cave", Seek::first, 0, 1},    {"cave", Seek::first, 4, 1},
      {"CAVE3", Seek::first, 0, 4},   {"1.dat", Seek::first, 5, 1},
      {"sky", Seek::first, 2, 5},     {"lava", Seek::first, 3, 0},
      {"cave", Seek::next, 1, 3},     {"cave", Seek::next, 3, 4},
      {"cave", Seek::next, 4, 1},  // past the last match: back to the first
      {"cave", Seek::next, 2, 3},  // from a level that does not match
      {"cave", Seek::next, 5, 1},     {"cave", Seek::next, 0, 1},
      {"cave", Seek::previous, 4, 3}, {"cave", Seek::previous, 3, 1},
      {"cave", Seek::previous, 1, 4},  // before the first match: on to the last
      {"cave", Seek::previous, 2, 1}, {"cave", Seek::previous, 0, 4},
      {"ice", Seek::next, 2, 2},  // the one match is found again
      {"ice", Seek::previous, 2, 2},  {"ice", Seek::next, 5, 2},
      {"lava", Seek::next, 2, 0},     {"lava", Seek::previous, 2, 0},
      {"", Seek::first, 3, 1},        {"", Seek::next, 3, 4},
      {"", Seek::next, 5, 1},         {"", Seek::previous, 1, 5},
  };
  for (const auto& c : cases) {
    FoldedNames names;
    EXPECT_EQ(names.find(levels.get(), c.text, c.seek, c.num), c.found)
        << c.text << " seek " << static_cast<int>(c.seek) << " from " << c.num;
  }
}

TEST(FindLevel, NoLevelsNothingFound) {
  for (const Seek seek : {Seek::first, Seek::next, Seek::previous}) {
    FoldedNames names;
    EXPECT_EQ(names.find(LevelList{}, "a", seek, 0), 0);
    // The empty text matches any name, but here there is no name to match, so the answer is 0 and
    // not the first level.
    EXPECT_EQ(names.find(LevelList{}, "", seek, 0), 0);
  }
}

// Bytes typed one by one; '<' in `typed` is a takeback.
struct TextCase {
  const char* what;
  // One string may hold several bytes, so `changed` can have more entries than there are steps.
  std::vector<std::string> steps;  // each: bytes added, or "<" to take back
  std::string text;                // afterwards
  std::vector<bool> changed;       // what each add or takeback returned, in order
};

// Plays a case's steps on t; what each add or takeback returned, in order.
std::vector<bool> play(FindText& t, const std::vector<std::string>& steps) {
  std::vector<bool> changed;
  for (const std::string& step : steps) {
    // Only a step that is exactly "<" takes back; inside a longer string the sign would be typed
    // like any other.
    if (step == "<") {
      changed.push_back(t.takeback());
    } else {
      for (const char b : step) changed.push_back(t.add(static_cast<uint8_t>(b)));
    }
  }
  return changed;
}

// The false entries are bytes held back. In the broken-off case "\xc3" gives false, then 'x' gives
// true and puts both bytes into the text, and it takes two takebacks to empty it. A character
// begun and taken back gives true although text() is "a" before and after.
TEST(FindText, UTF8CharactersCountAsOne) {
  const TextCase cases[] = {
      {"ASCII", {"a", "b", "c"}, "abc", {true, true, true}},
      {"digits, r and ?", {"r", "R", "?", "1"}, "rR?1", {true, true, true, true}},
      {"take back ASCII", {"a", "b", "<"}, "a", {true, true, true}},
      {"take back on nothing", {"<"}, "", {false}},
      {"two bytes", {"\xc3", "\xa9"}, "\xc3\xa9", {false, true}},
      {"three bytes", {"\xe2", "\x82", "\xac"}, "\xe2\x82\xac", {false, false, true}},
      {"four bytes",
       {"\xf0", "\x9f", "\x8e", "\xae"},
       "\xf0\x9f\x8e\xae",
       {false, false, false, true}},
      {"take back a two-byte character",
       {"a", "\xc3", "\xa9", "<"},
       "a",
       {true, false, true, true}},
      {"take back a four-byte character",
       {"\xf0", "\x9f", "\x8e", "\xae", "<"},
       "",
       {false, false, false, true, true}},
      {"take back after a CJK character and ASCII",
       {"\xe6", "\x97", "\xa5", "x", "<", "<"},
       "",
       {false, false, true, true, true, true}},
      {"a character broken off counts byte by byte",
       {"\xc3", "x", "<", "<"},
       "",
       {false, true, true, true}},
      {"a lone continuation byte", {"a", "\x80", "<"}, "a", {true, true, true}},
      {"a code page 437 byte", {"\x82", "\x90"}, "\x82\x90", {true, true}},
      {"a character begun and taken back unseen",
       {"a", "\xe2", "\x82", "<"},
       "a",
       {true, false, false, true}},
  };
  for (const auto& c : cases) {
    FindText t;
    const std::vector<bool> changed = play(t, c.steps);
    EXPECT_EQ(t.text(), c.text) << c.what;
    EXPECT_EQ(changed, c.changed) << c.what;
    // empty() also looks at a character begun, so this holds because no case here ends in the
    // middle of one.
    EXPECT_EQ(t.empty(), c.text.empty()) << c.what;
  }
}

// No level name is longer than kNameMax bytes, so a longer text could never
// match: what would not fit is ignored, a whole character at a time.
TEST(FindText, HoldsAtMostANamesLongest) {
  // As long as kNameMax allows, so any further byte is one too many; the cases below count on
  // that.
  const std::string twelve = "abcdefghijkl";
  const std::vector<bool> twelvetrue(12, true);
  // Takes `a` by value, so twelvetrue stays as it is for the next case.
  const auto then = [](std::vector<bool> a, const std::vector<bool>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // With eleven bytes in, a two-byte character would make 13: both its bytes give false, and 'x'
  // then takes the last place. With ten in, a three-byte one is refused along with its two
  // continuation bytes, after which a further "\x80" is no longer part of it and counts by itself.
  const TextCase cases[] = {
      {"a thirteenth byte", {twelve, "m"}, twelve, then(twelvetrue, {false})},
      {"taken back, room again",
       {twelve, "m", "<", "z"},
       "abcdefghijkz",
       then(twelvetrue, {false, true, true})},
      {"a two-byte character one byte short",
       {"abcdefghijk", "\xc3\xa9", "x"},
       "abcdefghijkx",
       then(std::vector<bool>(11, true), {false, false, true})},
      {"a three-byte character that fits",
       {"abcdefghi", "\xe2\x82\xac"},
       "abcdefghi\xe2\x82\xac",
       then(std::vector<bool>(9, true), {false, false, true})},
      {"its continuation bytes are not taken alone",
       {"abcdefghij", "\xe2\x82\xac", "\x80"},
       "abcdefghij\x80",
       then(std::vector<bool>(10, true), {false, false, false, true})},
  };
  for (const auto& c : cases) {
    FindText t;
    const std::vector<bool> changed = play(t, c.steps);
    EXPECT_EQ(t.text(), c.text) << c.what;
    EXPECT_EQ(changed, c.changed) << c.what;
  }
  FindText pasted;
  // A long paste: once twelve letters are in, each later one is refused by itself, and the first
  // twelve, a to l, stay untouched.
  for (int i = 0; i < 40000; ++i) pasted.add(static_cast<uint8_t>('a' + i % 26));
  EXPECT_EQ(pasted.text(), twelve);
}

}  // namespace
}  // namespace kvstage
