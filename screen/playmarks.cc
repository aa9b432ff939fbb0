/*
 * Turns a level's play record into words and a mark. showplayed measures the name, gives playline
 * what is left of the row, and hands name and line to shownote; drawplayed puts one glyph at the
 * end of a grid entry that drawentry has begun.
 */
#include "screen/playmarks.h"

#include <ctime>
#include <utility>
#include <vector>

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

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string playline(const Play& play, int room) {
  std::string line =
      play.starts == 1 ? ": played once" : ": played " + std::to_string(play.starts) + " times";
  std::vector<std::string> clauses;
  const auto t = static_cast<time_t>(play.laststart);
  tm local{};
  // localtime_r returns null for a time whose year does not fit in tm; the date is then left out.
  if (::localtime_r(&t, &local) != nullptr) {
    clauses.push_back(", last " + std::to_string(local.tm_mday) + " " + kMonths[local.tm_mon] +
                      " " + std::to_string(local.tm_year + 1900));
  }
  if (play.ended) {
    clauses.push_back(play.seconds < 60 ? ", under 1 min in all"
                                        : ", " + std::to_string(play.seconds / 60) + " min in all");
    clauses.push_back(", last status " + std::to_string(play.status));
  }
  for (const std::string& clause : clauses) {
    // The + 1 keeps a column for the full stop. A clause that does not fit is passed over, and a
    // shorter one after it can still go in: with 33 columns the date needs 16 + 17 + 1 = 34, the
    // minutes 16 + 15 + 1 = 32.
    if (std::cmp_less_equal(line.size() + clause.size() + 1, room)) line += clause;
  }
  return line + ".";
}

void drawplayed(Console& con, int column, PlayMark played, bool bar) {
  if (played == PlayMark::none) return;
  while (con.screen().cursorx < column) con.putch(' ');
  // In the bar the colour that drawentry set stays in force.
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
