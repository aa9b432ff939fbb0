// Where the level grid and the rows around it stand for a terminal's size,
// and which levels each page of the grid holds.
#pragma once

#include <algorithm>
#include <cstdint>

#include "screen/console/textscreen.h"

namespace kvstage {

inline constexpr int kGridColumns = 4;       // the fewest: those of 80 columns
inline constexpr int kGridColumnWidth = 20;  // an entry and the separator after it
inline constexpr int kEntryWidth = 19;       // an entry's columns, its bar's too
inline constexpr int kGridTop = 4;           // the grid's first row

// The grid shows one page of levels at a time: page p (from 0) holds levels
// p * capacity + 1 to (p + 1) * capacity, in the cells and order of page 0.
// Its columns fill top to bottom, left to right.
struct Grid {
  int percolumn;  // entries in one grid column
  int columns;    // grid columns

  int capacity() const { return percolumn * columns; }
  // The page that holds level num; page 0 for none.
  int pageof(int num) const { return num <= 0 ? 0 : (num - 1) / capacity(); }
  int first(int page) const { return page * capacity() + 1; }
  int last(int page, int maxnum) const { return std::min(maxnum, (page + 1) * capacity()); }
  // The screen column and row where the entry of cell k (from 0) starts.
  int entryx(int k) const { return k / percolumn * kGridColumnWidth + 1; }
  int entryy(int k) const { return k % percolumn + kGridTop; }
  // The level whose entry covers screen cell (x, y) while `page` is shown,
  // or 0 where no entry is.
  int levelat(int x, int y, int page, int maxnum) const;
};

// Where everything of the screen stands for the terminal's size, and the
// page of the grid shown.
struct Layout {
  int rows;           // of the screen
  int16_t maxbottom;  // the row of the key-help block; every row derives from it
  Grid grid;
  int page;

  int capacity() const { return grid.capacity(); }
};

// The layout of a screen of `rows` rows (at least kMinRows) and `cols`
// columns, showing page 0: as many grid columns as the width holds, the four
// of 80 columns at least.
Layout screenlayout(int rows, int cols = kColumns);

}  // namespace kvstage
