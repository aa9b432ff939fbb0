#include "screen/terminal/palette.h"

#include "screen/console/cp437.h"

namespace kvstage {

namespace {

// PC colour order (blue is 1, red 4) against ANSI order (red is 1, blue 4).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The single-line glyphs and the line-drawing character that stands for each.
constexpr struct {
  uint8_t glyph;
  char acs;
} kLineGlyphs[] = {{0xB3, 'x'}, {0xC4, 'q'}, {0xDA, 'l'}, {0xBF, 'k'}, {0xC0, 'm'}, {0xD9, 'j'},
                   {0xC3, 't'}, {0xB4, 'u'}, {0xC2, 'w'}, {0xC1, 'v'}, {0xC5, 'n'}};

Look lookof(int pc, int colours) {
  const bool bright = pc >= 8;
  if (colours >= 16) return Look{kAnsiOfPc[pc & 7] + (bright ? 8 : 0), false};
  if (colours >= 8) return Look{kAnsiOfPc[pc & 7], bright};
  return Look{-1, bright};  // the normal colour 7 among them
}

// The line-drawing character for a glyph, or 0 where there is none.
char linechar(uint8_t glyph, std::string_view acsc) {
  for (const auto& line : kLineGlyphs) {
    if (line.glyph != glyph) continue;
    for (size_t i = 0; i + 1 < acsc.size(); i += 2) {
      if (acsc[i] == line.acs) return acsc[i + 1];
    }
  }
  return 0;
}

}  // namespace

Palette terminalpalette(int colours, bool utf8locale, std::string_view acsc) {
  Palette palette;
  for (int pc = 0; pc < 16; ++pc) palette.looks[static_cast<size_t>(pc)] = lookof(pc, colours);
  if (colours >= 8) palette.background = 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    Glyph& glyph = palette.glyphs[static_cast<size_t>(b)];
    if (utf8locale) {
      // Written in place: 256 glyphs at every start.
      char bytes[4];
      glyph.bytes.assign(bytes, utf8into(cp437unicode(byte), bytes));
      glyph.lineset = false;
    } else if (const char line = linechar(byte, acsc); line != 0) {
      glyph = Glyph{std::string(1, line), true};
    } else {
      glyph = Glyph{std::string(1, cp437ascii(byte)), false};
    }
  }
  return palette;
}

}  // namespace kvstage
