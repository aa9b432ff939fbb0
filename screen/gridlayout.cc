#include "screen/gridlayout.h"

namespace kvstage {

Layout screenlayout(int rows, int cols) {
  const int columns = std::max(kGridColumns, cols / kGridColumnWidth);
  // The key help's five lines end the screen, so it starts five rows from
  // the bottom (maxbottom, its KEYS: row); the grid takes the rows from row 4
  // to two above it: three rows of title, a blank and the help's six.
  return Layout{rows, static_cast<int16_t>(rows - 5), Grid{rows - 10, columns}, 0};
}

int Grid::levelat(int x, int y, int page, int maxnum) const {
  if (x < 1 || y < kGridTop || y >= kGridTop + percolumn) return 0;
  const int column = (x - 1) / kGridColumnWidth;
  if (column >= columns || (x - 1) % kGridColumnWidth >= kEntryWidth) return 0;
  const int level = first(page) + column * percolumn + (y - kGridTop);
  return level <= maxnum ? level : 0;
}

}  // namespace kvstage
