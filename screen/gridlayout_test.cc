/*
 * Checks the arithmetic that takes a level to its page and screen cell and back again. One test
 * derives the number of grid columns from terminal widths; the other works out by hand where each
 * level of a table stands and requires entryx, entryy and levelat to agree. Positions are written
 * as plain numbers (20, 19, 4), not as the header's constants, so changing a constant alone fails
 * here.
 */
#include "screen/gridlayout.h"

#include <gtest/gtest.h>

namespace kvstage {
namespace {

// The grid takes as many 20-column grid columns as the width holds, four at
// least.
TEST(GridTest, ColumnsFollowTheWidth) {
  // Widths come in pairs around a multiple of 20: 99 / 20 is still 4, 100 / 20 is 5.
  const struct {
    int cols, columns;
  } cases[] = {{80, 4}, {99, 4}, {100, 5}, {119, 5}, {120, 6}, {160, 8}, {161, 8}, {250, 12}};
  for (const auto& c : cases) {
    const Layout l = screenlayout(24, c.cols);
    EXPECT_EQ(l.grid.columns, c.columns) << c.cols << " columns";
    // 24 rows leave 24 - 10 = 14 entries in each grid column, so 5 columns hold 70.
    EXPECT_EQ(l.capacity(), 14 * c.columns) << c.cols << " columns";
    // The last entry needs no separator after it: 4 grid columns end at screen column 79, hence
    // the - 1.
    EXPECT_LE(l.grid.columns * 20 - 1, c.cols) << "the last entry fits";
  }
}

TEST(GridTest, PagesAndTheEntryUnderACell) {
  const struct {
    int rows;
    int columns;  // of the grid
    int capacity;
    int maxnum;
    int num;          // a level
    int page;         // the page holding it
    int first, last;  // of that page
  } cases[] = {
      {24, 4, 56, 60, 1, 0, 1, 56},
      {24, 4, 56, 60, 56, 0, 1, 56},
      {24, 4, 56, 60, 57, 1, 57, 60},
      {24, 4, 56, 60, 60, 1, 57, 60},
      {25, 4, 60, 60, 60, 0, 1, 60},
      {25, 4, 60, 61, 61, 1, 61, 61},
      {43, 4, 132, 300, 133, 1, 133, 264},
      {43, 4, 132, 300, 300, 2, 265, 300},
      {50, 4, 160, 300, 160, 0, 1, 160},
      {50, 4, 160, 300, 161, 1, 161, 300},
      {50, 4, 160, 32767, 32767, 204, 32641, 32767},
      // Wider terminals: 5 grid columns at 100, 8 at 160.
      {24, 5, 70, 300, 300, 4, 281, 300},
      {24, 8, 112, 300, 113, 1, 113, 224},
      {24, 8, 112, 300, 112, 0, 1, 112},
      {50, 8, 320, 1000, 999, 3, 961, 1000},
  };
  for (const auto& c : cases) {
    const Grid grid{c.rows - 10, c.columns};
    EXPECT_EQ(grid.capacity(), c.capacity);
    EXPECT_EQ(grid.pageof(c.num), c.page) << c.rows << " rows, level " << c.num;
    EXPECT_EQ(grid.first(c.page), c.first) << c.rows << " rows, level " << c.num;
    EXPECT_EQ(grid.last(c.page, c.maxnum), c.last) << c.rows << " rows, level " << c.num;
    EXPECT_EQ(grid.pageof(0), 0);
    // Every cell of the level's entry, and the cells just beside it.
    const int k = c.num - c.first;
    // Level 300 on 43 rows: page 2 starts at 265, so k is 35; with 33 entries to a column that is
    // column 1, row 2, at x = 21, y = 6.
    const int x = k / grid.percolumn * 20 + 1;
    const int y = 4 + k % grid.percolumn;
    ASSERT_EQ(grid.entryx(k), x);
    ASSERT_EQ(grid.entryy(k), y);
    for (int dx = 0; dx < 19; ++dx) {
      ASSERT_EQ(grid.levelat(x + dx, y, c.page, c.maxnum), c.num) << c.rows << " rows " << dx;
    }
    EXPECT_EQ(grid.levelat(x + 19, y, c.page, c.maxnum), 0) << "the separator";
    // Not compared with 0, since the next page may well have a level in this cell: where page 0
    // shows level 1, page 1 shows 57.
    EXPECT_NE(grid.levelat(x, y, c.page + 1, c.maxnum), c.num) << "another page";
    EXPECT_EQ(grid.levelat(x, 3, c.page, c.maxnum), 0) << "the row above the grid";
    EXPECT_EQ(grid.levelat(x, 4 + grid.percolumn, c.page, c.maxnum), 0) << "below the grid";
  }
  const Grid grid{14, 4};
  EXPECT_EQ(grid.levelat(1, 4, 1, 60), 57);
  // Row 8 is four below the grid's top, which would be level 57 + 4 = 61, past the 60 there are.
  EXPECT_EQ(grid.levelat(1, 8, 1, 60), 0) << "a blank cell of the last page";
  EXPECT_EQ(grid.levelat(21, 4, 1, 60), 0);
  EXPECT_EQ(grid.levelat(61, 17, 0, 60), 56);
  // Column 80 is the separator of the fourth grid column: (80 - 1) % 20 is 19, just past the
  // entry.
  EXPECT_EQ(grid.levelat(80, 17, 0, 60), 0);
  EXPECT_EQ(grid.levelat(0, 4, 0, 60), 0);
  EXPECT_EQ(grid.levelat(1, 4, 0, 0), 0) << "no levels";
}

}  // namespace
}  // namespace kvstage
