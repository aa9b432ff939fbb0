#include "screen/console/textscreen.h"

#include <algorithm>

namespace kvstage {

namespace {

// A number no screen of this process had before.
uint64_t newgeneration() {
  static uint64_t last = 0;
  return ++last;
}

}  // namespace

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
