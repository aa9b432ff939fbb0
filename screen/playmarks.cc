#include "screen/playmarks.h"

#include "screen/namecells.h"
#include "screen/selectorscreen.h"

namespace kvstage {

namespace {

constexpr uint8_t kWonGlyph = 0xFB;
constexpr uint8_t kPlayedGlyph = 0xFA;
// Bright enough to read on the PC's black background whatever the
// terminal's own theme, and apart from the separators' yellow beside them.
constexpr int kWonColour = 10;
constexpr int kPlayedColour = 7;
constexpr int kPlayedLineColour = 7;
// Row 3 beside the page line, which starts in column 50 after a blank.
constexpr int kBesidePageLine = 48;

}  // namespace

void drawplayed(Console& con, int column, PlayMark played, bool bar) {
  if (played == PlayMark::none) return;
  while (con.screen().cursorx < column) con.putch(' ');
  if (!bar) con.textcolor(played == PlayMark::won ? kWonColour : kPlayedColour);
  con.putglyph(played == PlayMark::won ? kWonGlyph : kPlayedGlyph);
}

bool showplayed(Console& con, const char* name, const Play& play, bool paged, bool utf8) {
  const int cells = namecells(name, utf8).cells;
  const std::string line = playline(play, (paged ? kBesidePageLine : kColumns) - cells);
  shownote(con, name, line, kPlayedLineColour, utf8);
  return cells + static_cast<int>(line.size()) > kBesidePageLine;
}

}  // namespace kvstage
