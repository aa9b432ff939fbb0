// Text drawn cell by cell on the console: runs of blanks, UTF-8 text and
// level names.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "screen/console/console.h"
#include "screen/namecells.h"

namespace kvstage {

// Blanks from the cursor up to column `end`, so that a shorter text leaves
// nothing of a longer one behind; the cursor stays where the text ended.
void blanksto(Console& con, int end);

// Blanks from the cursor up to column `end` of its row; the cursor ends there.
void padto(Console& con, int end);

// One character of UTF-8 text as drawn: a code page 437 glyph, or a Unicode
// character over one or two columns.
struct TextCell {
  uint8_t glyph = '?';
  char32_t character = 0;  // 0: the glyph
  int width = 1;
};

// The cells that show UTF-8 text, a character each: its code page 437 glyph
// where it has one, else the character itself where the locale can draw it,
// else '?'. A byte that is no part of a UTF-8 character shows as its own
// glyph.
std::vector<TextCell> textcells(std::string_view text, bool utf8);

// UTF-8 text from the cursor, as many of its characters as `room` columns
// hold.
void drawtext(Console& con, std::string_view text, int room, bool utf8);

// A level file's name from the cursor, as namecells gives its cells.
void drawname(Console& con, std::string_view bytes, const NameCells& name);

}  // namespace kvstage
