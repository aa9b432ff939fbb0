#include "screen/console/textscreen.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kvstage {

namespace {

// A number no screen of this process had before.
uint64_t newgeneration() {
  static uint64_t last = 0;
  return ++last;
}

constexpr size_t kCellBlock = 256;
// Blank cells to copy from: as a constant, the copies are blocks of stores.
constexpr std::array<Cell, kCellBlock> kBlanks = std::array<Cell, kCellBlock>();

}  // namespace

// The cells it had are written in blocks, each a copy of those before it,
// and none so large that the copy goes byte by byte (rep movsb); blank cells
// it grows by are copied in.
void fillcells(std::vector<Cell>& cells, size_t n, Cell cell) {
  if (cells.size() > n) cells.resize(n);
  const size_t kept = cells.size();
  if (kept > 0) {
    Cell* const first = cells.data();
    first[0] = cell;
    for (size_t done = 1; done < kept;) {
      const size_t block = std::min({done, kept - done, kCellBlock});
      std::memcpy(static_cast<void*>(first + done), first, block * sizeof(Cell));
      done += block;
    }
  }
  if (kept == n) return;
  if (!(cell == Cell{})) {
    cells.resize(n, cell);
    return;
  }
  cells.reserve(n);
  while (cells.size() < n) {
    const size_t block = std::min(kBlanks.size(), n - cells.size());
    cells.insert(cells.end(), kBlanks.begin(), kBlanks.begin() + static_cast<ptrdiff_t>(block));
  }
}

TextScreen::TextScreen(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      generation_(newgeneration()),
      touched_(static_cast<size_t>(rows), 1) {
  fillcells(cells_, static_cast<size_t>(rows) * static_cast<size_t>(cols), Cell{});
}

void TextScreen::reset(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  generation_ = newgeneration();
  fillcells(cells_, static_cast<size_t>(rows) * static_cast<size_t>(cols), Cell{});
  touched_.assign(static_cast<size_t>(rows), 1);
  begunas_ = Cell{};
  begunblank_ = true;
  cursorx = 1;
  cursory = 1;
  cursorvisible = true;
}

void TextScreen::untouch() { std::fill(touched_.begin(), touched_.end(), 0); }

void TextScreen::fill(Cell blank) {
  fillcells(cells_, cells_.size(), blank);
  std::fill(touched_.begin(), touched_.end(), 1);
  generation_ = newgeneration();
  begunas_ = blank;
  begunblank_ = true;
}

void TextScreen::scrollup(Cell blank) {
  std::move(cells_.begin() + cols_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - cols_, cells_.end(), blank);
  std::fill(touched_.begin(), touched_.end(), 1);
  generation_ = newgeneration();
  begunblank_ = false;
}

}  // namespace kvstage
