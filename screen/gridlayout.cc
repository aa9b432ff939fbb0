#include "screen/gridlayout.h"

namespace kvstage {

Layout screenlayout(int rows, int cols) {
  const int columns = std::max(kGridColumns, cols / kGridColumnWidth);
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
