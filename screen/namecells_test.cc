/*
 * Runs one table of names through namecells, pack, unpack and drawnasbytes, under a UTF-8
 * character type and under C. Each test sets the character type first and asserts that it took,
 * because wcwidth and localeutf8 depend on it. The table's expected widths serve the width test
 * directly, while the other tests compare the functions with each other or with the name's bytes.
 */
#include "screen/namecells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/charactertype.h"

namespace kvstage {
namespace {

struct WidthCase {
  const char* what;
  std::string name;
  std::vector<int> utf8widths;  // each character's columns under C.UTF-8; empty: a glyph a byte
};

// The rows after CJK each meet a different reason to fall back to bytes: a character of no width,
// malformed UTF-8, a control, or too many bytes.
const WidthCase kWidthCases[] = {
    {"ASCII", "LEVEL1.DAT", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"Latin-1 letters", "CAF\xC3\x89.dat", {1, 1, 1, 1, 1, 1, 1, 1}},
    {"Latin-1 small letter", "\xC3\xA9.dat", {1, 1, 1, 1, 1}},
    {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC.dat", {2, 2, 1, 1, 1, 1}},
    {"a combining mark", "e\xCC\x81.dat", {}},
    {"invalid UTF-8: a lone continuation byte", "caf\x82.dat", {}},
    {"invalid UTF-8: an overlong form", "\xC0\xAF.dat", {}},
    {"invalid UTF-8: cut short", "ab\xE6\x97", {}},
    {"invalid UTF-8: a surrogate", "\xED\xA0\x80.dat", {}},
    {"a C1 control byte", "\x85.dat", {}},
    {"a C1 control character in UTF-8", "\xC2\x85.dat", {}},
    {"longer than a name", "ABCDEFGHIJ.DAT", {}},
};

// Kept packed, a name's cells come back as namecells gave them, with the
// locale asked once for all of them.
TEST(NameCellsTest, PackedCellsComeBackWhole) {
  // The UTF-8 character type holds for both passes; with utf8 false namecells returns bytes before
  // it asks for a width.
  const test::CharacterType ctype("C.UTF-8");
  ASSERT_TRUE(ctype.ok());
  for (const bool utf8 : {true, false}) {
    for (const WidthCase& c : kWidthCases) {
      const NameCells cells = namecells(c.name, utf8);
      const PackedCells packed = pack(cells);
      // A kept width of 0 means not worked out yet, so a real name must never pack to it.
      EXPECT_NE(packed.cells, 0) << c.what;
      const NameCells back = unpack(c.name, packed);
      EXPECT_EQ(back.characters, cells.characters) << c.what;
      EXPECT_EQ(back.count, cells.count) << c.what;
      EXPECT_EQ(back.cells, cells.cells) << c.what;
      // Whole arrays are compared, so the places past count must be zero on both sides as well.
      EXPECT_EQ(back.chars, cells.chars) << c.what;
      EXPECT_EQ(back.widths, cells.widths) << c.what;
    }
  }
  // Confirms that the passes with utf8 true ran under a locale that really was UTF-8.
  EXPECT_TRUE(localeutf8());
}

// A name said to be drawn as its bytes has, in namecells, a cell for each
// byte showing that byte; every other name of the table is one UTF-8 draws
// otherwise, or one too long.
TEST(NameCellsTest, NamesDrawnAsTheirBytesAreTheirBytes) {
  const test::CharacterType ctype("C.UTF-8");
  ASSERT_TRUE(ctype.ok());
  const std::string tab = "A\tB.DAT";
  // The literal is in two pieces because B is a hex digit and would otherwise be read as part of
  // the \x7F escape.
  const std::string del =
      "A\x7F"
      "B.DAT";
  for (const bool utf8 : {true, false}) {
    for (const WidthCase& c : kWidthCases) {
      const bool asbytes = drawnasbytes(c.name, utf8);
      // LEVEL1.DAT is the one row that is printable ASCII and short enough; another such row added
      // to the table needs this condition widened.
      EXPECT_EQ(asbytes,
                c.name.size() <= static_cast<size_t>(kNameMax) && (!utf8 || c.name == "LEVEL1.DAT"))
          << c.what << (utf8 ? " under UTF-8" : " under C");
      if (!asbytes) continue;
      const NameCells cells = namecells(c.name, utf8);
      ASSERT_EQ(cells.count, static_cast<int>(c.name.size())) << c.what;
      EXPECT_EQ(cells.cells, cells.count) << c.what;
      // Only names decoded as characters fill chars; for a glyph a byte it stays zero and there is
      // nothing to compare.
      for (size_t i = 0; cells.characters && i < c.name.size(); ++i) {
        EXPECT_EQ(cells.chars[i], static_cast<char32_t>(static_cast<uint8_t>(c.name[i]))) << c.what;
      }
    }
    // Control bytes and DEL are printable ASCII's neighbours, not of it.
    EXPECT_EQ(drawnasbytes(tab, utf8), !utf8);
    EXPECT_EQ(drawnasbytes(del, utf8), !utf8);
  }
}

TEST(NameCellsTest, WidthsUnderUtf8AndC) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    const test::CharacterType ctype(locale);
    ASSERT_TRUE(ctype.ok()) << locale;
    const bool utf8 = std::string(locale) == "C.UTF-8";
    for (const WidthCase& c : kWidthCases) {
      // Here the flag comes from the locale itself, as opposed to the tests above that pass it by
      // hand, so localeutf8 is tested along with the widths.
      const NameCells cells = namecells(c.name, localeutf8());
      // Under C no row gives characters, whatever widths it lists.
      const bool characters = utf8 && !c.utf8widths.empty();
      EXPECT_EQ(cells.characters, characters) << c.what << " under " << locale;
      if (!characters) {
        EXPECT_EQ(cells.count, static_cast<int>(c.name.size())) << c.what << " under " << locale;
        EXPECT_EQ(cells.cells, static_cast<int>(c.name.size())) << c.what << " under " << locale;
        continue;
      }
      std::vector<int> widths;
      int total = 0;
      for (int k = 0; k < cells.count; ++k) {
        widths.push_back(cells.widths[static_cast<size_t>(k)]);
        total += widths.back();
      }
      // Comparing the vectors checks the number of characters too: the CJK row must give exactly
      // six, two of them wide.
      EXPECT_EQ(widths, c.utf8widths) << c.what;
      EXPECT_EQ(cells.cells, total) << c.what;
    }
  }
}

TEST(NameCellsTest, TheCharactersAreTheNamesCodePoints) {
  const test::CharacterType ctype("C.UTF-8");
  ASSERT_TRUE(ctype.ok());
  // The name has characters of one, two, three and four bytes: 2 + 3 + 4 + 1 + 1 = 11 bytes make 5
  // characters. The emoji lies beyond U+FFFF, so it also shows that a character is kept whole in
  // one element.
  const NameCells cells = namecells("\xC3\x89\xE6\x97\xA5\xF0\x9F\x98\x80.d", localeutf8());
  ASSERT_TRUE(cells.characters);
  ASSERT_EQ(cells.count, 5);
  EXPECT_EQ(cells.chars[0], U'\u00C9');
  EXPECT_EQ(cells.chars[1], U'\u65E5');
  EXPECT_EQ(cells.chars[2], U'\U0001F600');
  EXPECT_EQ(cells.chars[3], U'.');
  EXPECT_EQ(cells.cells, 1 + 2 + 2 + 1 + 1);
}

}  // namespace
}  // namespace kvstage
