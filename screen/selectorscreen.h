// The selector screen: banner, level grid, separators, key help and the
// selected-level field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "catalogue/level.h"
#include "screen/console/console.h"

namespace kvstage {

inline constexpr int kGridColumns = 4;
inline constexpr int kGridColumnWidth = 20;  // an entry and the separator after it
inline constexpr int kEntryWidth = 19;       // an entry's columns, its bar's too

// The grid shows one page of levels at a time: page p (from 0) holds levels
// p * capacity + 1 to (p + 1) * capacity, in the cells and order of page 0.
struct Grid {
  int percolumn;  // entries in one grid column

  int capacity() const { return percolumn * kGridColumns; }
  // The page that holds level num; page 0 for none.
  int pageof(int num) const { return num <= 0 ? 0 : (num - 1) / capacity(); }
  int first(int page) const { return page * capacity() + 1; }
  int last(int page, int maxnum) const { return std::min(maxnum, (page + 1) * capacity()); }
  // The level whose entry covers screen cell (x, y) while `page` is shown,
  // or 0 where no entry is.
  int levelat(int x, int y, int page, int maxnum) const;
};

// Where everything of the screen stands for the terminal's height, and the
// page of the grid shown.
struct Layout {
  int rows;           // of the screen
  int16_t maxbottom;  // the row of the key-help block; every row derives from it
  Grid grid;
  int page;

  int capacity() const { return grid.capacity(); }
};

// The layout of a screen of `rows` rows (at least kMinRows), showing page 0.
Layout screenlayout(int rows);

// Whether the selector screen fits a terminal of cols x rows.
inline bool screenfits(int cols, int rows) { return cols >= kColumns && rows >= kMinRows; }

// On a blank screen, the one line that says the terminal of cols x rows is
// too small, from row 1, broken where the terminal's rows end.
void showtoosmall(Console& con, int cols, int rows);

// One separator in screen column `column`, colour `col`.
void vertline(Console& con, const Layout& layout, int column, int col);

// The fixed parts: banner, key help and separators, on a blank screen.
void showtitle(Console& con, const Layout& layout);

// Row 3 from column 1: how many dat files the level list leaves out, when
// any do; blanks up to the page line's column otherwise.
void shownotlisted(Console& con, int unlisted);

// The page of the level grid that the layout shows, with level hi in the bar
// (none for 0), then the selected-level field. The cursor stands hidden on
// the first cell of hi's entry, or visible just after the field when no level
// is in the bar. With more levels than the grid holds, row 3 says which are
// shown. With no level, row 4 says why: unlisted is the number of dat files
// left out.
void showfiles(Console& con, const level* bl, int hi, const Layout& layout, int unlisted = 0);

// The columns of an entry, from 0, for a level number and a name that takes
// `namecells` columns: the number from 0, the name's first column, the mark.
struct EntryPlaces {
  int numberwidth;
  int name;
  int mark;
};
EntryPlaces entryplaces(int num, int namecells);

// The find line as the selection loop has it.
struct FindView {
  bool open = false;
  std::string_view text;  // UTF-8, as typed
  bool matched = true;    // a level's name holds the text
  int notlisted = 0;      // dat files the list leaves out, told while the line is closed
};

// Row 3's left half, columns 1 to 48: while the find line is open, "Find: "
// and the text typed, its end when it is too long, with the cursor after it;
// while it is closed, the notice of the files not listed (shownotlisted), with
// the cursor left where it was.
void showfindline(Console& con, const FindView& find);

// Row 3 from column 1, in the field's colour, over the find line until it is
// drawn again: "NAME: DOS cannot open this name."; the cursor stays where it
// was.
void showdosname(Console& con, const char* name);

// Row 3 from column 1, over the find line and the page line until they are
// drawn again: name (drawn as the grid draws it; none where it is empty),
// then text, in colour, blank to column 48 at least; the cursor stays where
// it was.
void shownote(Console& con, std::string_view name, std::string_view text, int colour);

// Row 3 blank past the find line, where a long note stood; the page line, if
// any, is drawn over it again by showfiles.
void clearnote(Console& con);

}  // namespace kvstage
