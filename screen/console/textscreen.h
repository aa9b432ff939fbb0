// A text screen in memory, 80 columns or wider: glyph bytes and their
// colours.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kvstage {

inline constexpr int kColumns = 80;  // the narrowest screen, and the one of mode 3
inline constexpr int kMinRows = 11;  // the smallest height the selector lays out
inline constexpr uint8_t kNormalColour = 7;

// Whether a terminal of cols x rows can show the selector's screen.
inline bool screenfits(int cols, int rows) { return cols >= kColumns && rows >= kMinRows; }

// The cell right of a two-column character holds this: the character covers it.
inline constexpr char32_t kRightHalf = 0xFFFFFFFF;

struct Cell {
  explicit constexpr Cell(uint8_t g = ' ', uint8_t c = kNormalColour, bool r = false,
                          char32_t u = 0)
      : glyph(g), colour(c), reverse(r), character(u) {}
  uint8_t glyph;  // a code page 437 byte
  uint8_t colour;
  bool reverse;  // reverse video: the colour is the cell's background
  // Fills the byte that would be padding: a cell is one word, compared at once.
  uint8_t spare = 0;
  char32_t character;  // a Unicode character shown in place of the glyph, 0 for none
  bool operator==(const Cell& other) const {
    return std::bit_cast<uint64_t>(*this) == std::bit_cast<uint64_t>(other);
  }
};
static_assert(sizeof(Cell) == sizeof(uint64_t));

// Makes cells n copies of cell, a block at a time: a vector grown or filled
// a cell at a time takes steps for each.
void fillcells(std::vector<Cell>& cells, size_t n, Cell cell);

class TextScreen {
 public:
  // cols: kColumns or more.
  explicit TextScreen(int rows, int cols = kColumns);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Changes whenever every cell is written at once (a new screen, a fill or
  // a scroll): what was drawn on the screen before is gone.
  uint64_t generation() const { return generation_; }
  // Whether the generation began with every cell `blank` (a new screen or a
  // fill, not a scroll); what was written since is not told.
  bool begunas(Cell blank) const { return begunblank_ && begunas_ == blank; }

  // Cells by (column, row), both from 1. A cell reached for writing marks its
  // row touched.
  Cell& at(int x, int y) {
    touched_[static_cast<size_t>(y - 1)] = 1;
    return cells_[index(x, y)];
  }
  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }

  // Whether row y (from 1) may have changed since untouch(): what is shown
  // of the other rows is still good.
  bool touched(int y) const { return touched_[static_cast<size_t>(y - 1)] != 0; }
  void untouch();

  void fill(Cell blank);
  // A blank screen of rows x cols (cols: kColumns or more), as a new one
  // is, in the room this one has.
  void reset(int rows, int cols);
  void scrollup(Cell blank);

  int cursorx = 1;
  int cursory = 1;
  bool cursorvisible = true;

 private:
  size_t index(int x, int y) const {
    return static_cast<size_t>(y - 1) * static_cast<size_t>(cols_) + static_cast<size_t>(x - 1);
  }

  int rows_;
  int cols_;
  uint64_t generation_;
  Cell begunas_;
  bool begunblank_ = true;
  std::vector<Cell> cells_;
  std::vector<uint8_t> touched_;  // by row
};

}  // namespace kvstage
