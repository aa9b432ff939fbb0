/*
 * Turns text into console cells and draws them at the cursor. Text is first split into cells, each
 * a glyph or a wider character with its width, and drawtext then spends its room on them in order.
 * The blank runs keep no state but the console's cursor, so callers place it first.
 */
#include "screen/celltext.h"

#include <algorithm>

#include "screen/console/cp437.h"

namespace kvstage {

namespace {

constexpr std::string_view kBlanks =
    "                                                                ";

// n blanks from the cursor, written in runs.
void blanks(Console& con, int n) {
  // The last round may take n below zero, and an n of zero or less writes nothing.
  for (; n > 0; n -= static_cast<int>(kBlanks.size())) {
    con.putglyphs(kBlanks.substr(0, static_cast<size_t>(std::min<int>(n, kBlanks.size()))));
  }
}

}  // namespace

void blanksto(Console& con, int end) {
  const int after = con.screen().cursorx;
  const int row = con.screen().cursory;
  // Column `end` itself is not written: from column 10 to an end of 15, five blanks fill 10 to 14.
  blanks(con, end - after);
  con.gotoxy(after, row);
}

void padto(Console& con, int end) { blanks(con, end - con.screen().cursorx); }

std::vector<TextCell> textcells(std::string_view text, bool utf8) {
  std::vector<TextCell> cells;
  for (size_t i = 0; i < text.size();) {
    // Read before utf8decode, which has to move i on, as the loop has no step of its own.
    const auto lead = static_cast<uint8_t>(text[i]);
    const long c = utf8decode(text, i);
    if (c < 0) {
      cells.push_back(TextCell{lead >= 0x20 ? lead : static_cast<uint8_t>('?')});
    } else if (const int glyph = cp437byte(static_cast<char32_t>(c)); glyph >= 0) {
      cells.push_back(TextCell{static_cast<uint8_t>(glyph)});
    } else if (const int width = characterwidth(static_cast<char32_t>(c), utf8); width > 0) {
      cells.push_back(TextCell{' ', static_cast<char32_t>(c), width});
    } else {
      cells.push_back(TextCell{});
    }
  }
  return cells;
}

void drawtext(Console& con, std::string_view text, int room, bool utf8) {
  for (const TextCell& cell : textcells(text, utf8)) {
    room -= cell.width;
    // The first cell that does not fit ends the text, even if a narrower one follows: with 3
    // columns, a second two-column character stops it.
    if (room < 0) break;
    if (cell.character == 0) {
      con.putglyph(cell.glyph);
    } else {
      con.putcharacter(cell.character, cell.width);
    }
  }
}

void drawname(Console& con, std::string_view bytes, const NameCells& name) {
  for (int k = 0; k < name.count; ++k) {
    const auto i = static_cast<size_t>(k);
    if (!name.characters) {
      // A putglyph even for control bytes, so a name can neither beep nor move the cursor by a
      // line feed.
      con.putglyph(static_cast<uint8_t>(bytes[i]));
    } else if (name.chars[i] < 0x80) {
      con.putglyph(static_cast<uint8_t>(name.chars[i]));
    } else {
      con.putcharacter(name.chars[i], name.widths[i]);
    }
  }
}

}  // namespace kvstage
