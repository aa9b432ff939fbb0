// How a level file's name is drawn: as the characters it spells where the
// locale is UTF-8, else a code page 437 glyph a byte.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "catalogue/level.h"
#include "screen/console/cp437.h"

namespace kvstage {

struct NameCells {
  bool characters = false;  // Unicode characters; else one glyph a byte
  int count = 0;            // characters, or bytes
  std::array<char32_t, kNameMax> chars{};
  std::array<uint8_t, kNameMax> widths{};  // columns of each character, 1 or 2
  int cells = 0;                           // columns of the whole name
};

// The characters of name where utf8 (LC_CTYPE is UTF-8) and name is valid
// UTF-8 of at most kNameMax bytes whose every character takes one or two
// columns (wcwidth); otherwise one glyph for each byte.
NameCells namecells(std::string_view name, bool utf8);

// Whether namecells gives name a glyph a byte, each its own byte's: where
// not utf8, or where name is printable ASCII, which is the same in every
// locale; no longer than kNameMax bytes.
bool drawnasbytes(std::string_view name, bool utf8);

// What namecells found, in four bytes, to be kept for a name: enough to draw
// it again without asking the locale. cells is 0 until it is worked out.
struct PackedCells {
  uint8_t cells = 0;
  bool characters = false;
  uint16_t wide = 0;  // bit k: character k takes two columns
};
PackedCells pack(const NameCells& cells);
// The cells of name that pack kept.
NameCells unpack(std::string_view name, PackedCells packed);

// The columns the Unicode character c takes where utf8 (LC_CTYPE is UTF-8;
// wcwidth: 1 or 2); 0 where it cannot be drawn as itself there.
int characterwidth(char32_t c, bool utf8);

}  // namespace kvstage
