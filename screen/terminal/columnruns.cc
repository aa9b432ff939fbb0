#include "screen/terminal/columnruns.h"

#include <algorithm>
#include <array>

namespace kvstage {

namespace {

// Cells of one ink one above the other, each alone in its row, are drawn
// down their column when there are at least this many: a move down costs
// less than two changes of look.
constexpr int kShortestColumn = 3;

// Makes bytes n zeros, a kilobyte at a time: the C library clears a longer
// block by a string instruction that takes a step for each byte.
void zeroed(std::vector<uint8_t>& bytes, size_t n) {
  static constexpr std::array<uint8_t, 1024> kZeros{};
  bytes.clear();
  bytes.reserve(n);
  while (bytes.size() < n) {
    const size_t block = std::min(kZeros.size(), n - bytes.size());
    bytes.insert(bytes.end(), kZeros.begin(), kZeros.begin() + static_cast<ptrdiff_t>(block));
  }
}

}  // namespace

void ColumnRuns::unmark(int rows, int cols) {
  cols_ = cols;
  // Between frames no cell is marked: only those the last frame marked are
  // unmarked, as a frame of a key touches a few cells of thousands.
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  if (alone_.size() != count) {
    zeroed(alone_, count);
    zeroed(later_, count);
  } else {
    for (const int i : cells_) later_[static_cast<size_t>(i)] = 0;
  }
  if (inkcount_ != count) {
    inks_ = std::make_unique_for_overwrite<uint8_t[]>(count);
    inkcount_ = count;
  }
  incolumn_.assign(static_cast<size_t>(cols), 0);
  cells_.clear();
}

// A cell to draw is alone where the nearest cells that are not blank on
// either side of it in its row are of other inks.
bool ColumnRuns::find(const std::vector<Cell>& target, const std::vector<Cell>& shown,
                      const std::vector<uint8_t>& changed, int rows, int cols, const Inks& inks) {
  unmark(rows, cols);
  bool any = false;
  for (int row = 0; row < rows; ++row) {
    if (changed[static_cast<size_t>(row)] == 0) continue;
    const Cell* ink = &target[at(row, 0)];
    const Cell* was = &shown[at(row, 0)];
    uint8_t* inked = inks_.get() + at(row, 0);
    // Each cell that is not blank is judged once the next one is found:
    // the inks of its neighbours, -2 where it has none.
    int before = -2;
    int previous = -1;
    int previousink = -2;
    const auto judge = [&](int after) {
      if (previous < 0) return;
      if ((before != -2 || after != -2) && before != previousink && after != previousink &&
          ink[previous] != was[previous]) {
        alone_[at(row, previous)] = 1;
        incolumn_[static_cast<size_t>(previous)] = 1;
        any = true;
      }
      before = previousink;
    };
    for (int col = 0; col < cols; ++col) {
      const Cell cell = ink[col];
      if (cell == Cell{}) continue;
      const int of = inks.ofprinted(cell);
      inked[col] = static_cast<uint8_t>(of);
      // Beside a cell of its own ink the one before is not alone.
      if (of != previousink || previous < 0) judge(of);
      before = previous < 0 ? before : previousink;
      previous = col;
      previousink = of;
    }
    judge(-2);
  }
  if (any) {
    markruns(target, rows, cols, inks);
    for (int col = 0; col < cols; ++col) {
      if (incolumn_[static_cast<size_t>(col)] == 0) continue;
      for (int row = 0; row < rows; ++row) alone_[at(row, col)] = 0;
    }
  }
  return !cells_.empty();
}

// The runs of kShortestColumn or more lone cells of one ink, one above the
// other, marked later and listed column by column.
void ColumnRuns::markruns(const std::vector<Cell>& target, int rows, int cols, const Inks& inks) {
  for (int col = 0; col < cols; ++col) {
    if (incolumn_[static_cast<size_t>(col)] == 0) continue;
    int row = 0;
    while (row < rows) {
      if (alone_[at(row, col)] == 0) {
        ++row;
        continue;
      }
      const int ink = inks.of(target[at(row, col)]);
      int end = row + 1;
      while (end < rows && alone_[at(end, col)] != 0 && inks.of(target[at(end, col)]) == ink) {
        ++end;
      }
      if (end - row >= kShortestColumn) {
        for (int r = row; r < end; ++r) {
          later_[at(r, col)] = 1;
          inks_[at(r, col)] = kLater;
          cells_.push_back(static_cast<int>(at(r, col)));
        }
      }
      row = end;
    }
  }
}

}  // namespace kvstage
