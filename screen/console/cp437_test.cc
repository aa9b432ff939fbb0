/*
 * Checks the code page 437 lookups and the UTF-8 functions against tables of expected values,
 * chosen mostly at the ends of ranges where a wrong comparison would show. One test instead runs
 * through all 256 bytes, to prove that neither lookup ever yields a control code.
 */
#include "screen/console/cp437.h"

#include <gtest/gtest.h>

namespace kvstage {
namespace {

// Has bytes from each branch of the lookups: printable ASCII, the low table, 0x7F and the high
// table with its last entry, 0xFF.
TEST(Cp437Test, GivesTheGlyphAndTheAsciiStandInOfAByte) {
  const struct {
    uint8_t byte;
    char32_t glyph;
    char ascii;
  } cases[] = {
      {'A', U'A', 'A'},       {0x00, U' ', ' '},      {0x01, U'\u263A', '@'},
      {0x1B, U'\u2190', '<'}, {0x7F, U'\u2302', '^'}, {0x82, U'\u00E9', 'e'},
      {0x90, U'\u00C9', 'E'}, {0x9B, U'\u00A2', 'c'}, {0xB3, U'\u2502', '|'},
      {0xC4, U'\u2500', '-'}, {0xE1, U'\u00DF', 'B'}, {0xFF, U'\u00A0', ' '},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437unicode(c.byte), c.glyph) << int{c.byte};
    EXPECT_EQ(cp437ascii(c.byte), c.ascii) << int{c.byte};
  }
}

TEST(Cp437Test, NoByteShowsAsAControlCode) {
  for (int b = 0; b < 256; ++b) {
    const char32_t u = cp437unicode(static_cast<uint8_t>(b));
    // Besides 0x00 to 0x1F and 0x7F, this bars U+0080 to U+009F, which are control codes as well.
    // U+00A0, the glyph of 0xFF, is the first character allowed above them.
    EXPECT_TRUE(u >= 0x20 && u != 0x7F && !(u >= 0x80 && u < 0xA0)) << b;
    const char a = cp437ascii(static_cast<uint8_t>(b));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F) << b;
  }
}

// The no-break space must come back as 0xFF and not as the ordinary space.
TEST(Cp437Test, MapsAGlyphBackToItsByteFromSpaceUp) {
  const struct {
    char32_t c;
    int byte;
  } cases[] = {
      {U'a', 'a'},       {U' ', ' '},       {U'~', '~'},     {U'\u00E9', 0x82}, {U'\u00C9', 0x90},
      {U'\u2302', 0x7F}, {U'\u00A0', 0xFF}, {U'\u263A', -1},  // only from 0x20 up
      {U'\u65E5', -1},   {U'\u0301', -1},   {U'\u20AC', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437byte(c.c), c.byte) << static_cast<uint32_t>(c.c);
}

// Each length of UTF-8 at both its ends.
TEST(Utf8Test, EncodesEachLength) {
  const struct {
    char32_t c;
    const char* bytes;
  } cases[] = {
      {U'\0', "\x00"},
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {U'\u00E9', "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {U'\u2502', "\xE2\x94\x82"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // A std::string built from "\x00" would stop at the NUL and be empty, while utf8 must return
    // one zero byte.
    const std::string expected = c.c == 0 ? std::string(1, '\0') : std::string(c.bytes);
    EXPECT_EQ(utf8(c.c), expected) << static_cast<uint32_t>(c.c);
  }
}

// The length a lead byte announces, at the ends of each range; bytes that
// begin no character (continuations, overlong leads, past U+10FFFF) give 0.
TEST(Utf8Test, LengthOfEachLeadByte) {
  const struct {
    uint8_t lead;
    int length;
  } cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 0}, {0xC1, 0}, {0xC2, 2},
               {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(utf8length(c.lead), c.length) << int{c.lead};
}

// Only well-formed characters decode; every other byte is passed over alone.
TEST(Utf8Test, DecodesWellFormedCharactersOnly) {
  // In the two-byte case the trailing x shows that decoding stops after the character. Some
  // sequences have an acceptable lead and fail only on their value: F4 90 80 80 works out to
  // 0x110000, ED A0 80 to 0xD800, and E0 80 AF to 0x2F, which fits in one byte.
  const struct {
    const char* what;
    std::string bytes;
    long c;       // -1: none starts there
    size_t next;  // where the next one starts
  } cases[] = {
      {"ASCII", "A", 'A', 1},
      {"two bytes", "\xC3\xA9x", 0xE9, 2},
      {"three bytes", "\xE6\x97\xA5", 0x65E5, 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"past the last code point", "\xF4\x90\x80\x80", -1, 1},
      {"a continuation byte", "\x82", -1, 1},
      {"an overlong two-byte form", "\xC0\xAF", -1, 1},
      {"an overlong three-byte form", "\xE0\x80\xAF", -1, 1},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF", -1, 1},
      {"a surrogate", "\xED\xA0\x80", -1, 1},
      {"cut short", "\xE6\x97", -1, 1},
      {"broken off", "\xE6\x41\x42", -1, 1},
  };
  for (const auto& c : cases) {
    // Starts afresh for each case, since utf8decode moves it even when it returns -1.
    size_t i = 0;
    EXPECT_EQ(utf8decode(c.bytes, i), c.c) << c.what;
    EXPECT_EQ(i, c.next) << c.what;
  }
}

}  // namespace
}  // namespace kvstage
