/*
 * Builds palettes for terminals with different colour counts, locales and line-drawing sets, and
 * checks the looks, background and glyph bytes they hold.
 */
#include "screen/terminal/palette.h"

#include <gtest/gtest.h>

namespace kvstage {
namespace {

TEST(PaletteTest, ColoursByWhatTheTerminalHas) {
  // PC 12 is red (4) plus the bright 8: with 256 colours it becomes ANSI 1 + 8 = 9. PC 14 with 8
  // colours is 14 - 8 = 6, which maps to 3, in bold.
  const struct {
    int pc;
    int colours;
    Look look;
  } cases[] = {
      {7, 256, {7, false}},   {7, 8, {7, false}},    {7, 0, {-1, false}},  // light grey, or own
      {15, 256, {15, false}}, {15, 8, {7, true}},    {0, 256, {0, false}},
      {4, 256, {1, false}},   {1, 256, {4, false}},  {3, 16, {6, false}},  // PC order to ANSI order
      {10, 256, {10, false}}, {14, 16, {11, false}}, {12, 256, {9, false}},
      {10, 8, {2, true}},     {14, 8, {3, true}},    {5, 8, {5, false}},   // bright is bold
      {10, 0, {-1, true}},    {12, 0, {-1, true}},   {3, 0, {-1, false}},  // no colours
  };
  for (const auto& c : cases) {
    const Look look = terminalpalette(c.colours, true, "").looks[static_cast<size_t>(c.pc)];
    EXPECT_EQ(look, c.look) << "PC colour " << c.pc << " with " << c.colours << " colours";
  }
}

TEST(PaletteTest, BlackBackgroundWithColoursOnly) {
  // -1 leaves the terminal's own background in place.
  const struct {
    int colours;
    int background;
  } cases[] = {{256, 0}, {16, 0}, {8, 0}, {0, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(terminalpalette(c.colours, true, "").background, c.background)
        << c.colours << " colours";
  }
}

TEST(PaletteTest, GlyphsByLocaleAndLineDrawingSet) {
  // The string holds pairs, a line-drawing name and the byte to send for it. This one has q and x
  // but no l, so below the corner 0xDA falls back to a plus sign while 0xB3 is drawn.
  const Palette unicode = terminalpalette(256, true, "``qqxx");
  EXPECT_EQ(unicode.glyphs[0xB3].bytes, "\xE2\x94\x82");
  EXPECT_FALSE(unicode.glyphs[0xB3].lineset) << "UTF-8 needs no line-drawing set";
  EXPECT_EQ(unicode.glyphs[0x82].bytes, "\xC3\xA9");
  EXPECT_EQ(unicode.glyphs['A'].bytes, "A");

  const Palette plain = terminalpalette(8, false, "``qqxx");
  EXPECT_EQ(plain.glyphs[0xB3].bytes, "x");
  EXPECT_TRUE(plain.glyphs[0xB3].lineset);
  EXPECT_EQ(plain.glyphs[0xC4].bytes, "q");
  EXPECT_EQ(plain.glyphs[0xDA].bytes, "+") << "a line the terminal cannot draw gets a stand-in";
  EXPECT_FALSE(plain.glyphs[0xDA].lineset);
  EXPECT_EQ(plain.glyphs[0x82].bytes, "e");

  const Palette nolines = terminalpalette(0, false, "");
  EXPECT_EQ(nolines.glyphs[0xB3].bytes, "|");
  EXPECT_FALSE(nolines.glyphs[0xB3].lineset);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(nolines.glyphs[static_cast<size_t>(b)].bytes.size(), 1u) << "one column for " << b;
  }
}

}  // namespace
}  // namespace kvstage
