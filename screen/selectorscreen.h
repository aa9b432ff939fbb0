// The selector screen: banner, level grid, separators, key help and the
// selected-level field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "catalogue/level.h"
#include "screen/console/console.h"

namespace kvstage {

// The row of the key-help block: the screen height less 5. Set once at
// start-up, before anything is drawn; every row of the layout derives from it.
extern int16_t maxbottom;

inline constexpr int kGridColumns = 4;
inline constexpr int kGridColumnWidth = 20;  // an entry and the separator after it
inline constexpr int kEntryWidth = 18;

// Rows in one grid column.
inline int filesincolumn() { return maxbottom - 5; }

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

// The grid of the screen height in force.
inline Grid screengrid() { return Grid{filesincolumn()}; }
// Entries the grid can show.
inline int gridcapacity() { return screengrid().capacity(); }

// One separator in screen column `column`, colour `col`.
void vertline(Console& con, int column, int col);

// The fixed parts: banner, key help and separators, on a blank screen.
void showtitle(Console& con);

// The page `page` of the level grid with level hi highlighted (none for 0),
// then the selected-level field; leaves the cursor visible just after the
// field. With more levels than the grid holds, row 3 says which are shown.
void showfiles(Console& con, const level* bl, int hi, int page = 0);

// The find line as the selection loop has it.
struct FindView {
  bool open = false;
  std::string_view text;  // UTF-8, as typed
  bool matched = true;    // a level's name holds the text
};

// Row 3's left half, columns 1 to 48: while the find line is open, "Find: "
// and the text typed, its end when it is too long, with the cursor after it;
// while it is closed, blank, with the cursor left where it was.
void showfindline(Console& con, const FindView& find);

// Row 3 from column 1, in the field's colour, over the find line until it is
// drawn again: "NAME: DOS cannot open this name."; the cursor stays where it
// was.
void showdosname(Console& con, const char* name);

}  // namespace kvstage
