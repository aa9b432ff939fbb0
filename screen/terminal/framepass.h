// The frame writer's cursor motion: one way of drawing a frame, tried on a
// copy of the writer's state. Only the frame writer uses it.
#pragma once

#include <string>
#include <vector>

#include "screen/terminal/framewriter.h"

namespace kvstage {

namespace framepass {

// The cost of what the terminal cannot do.
inline constexpr int kNever = 1 << 20;

// What the terminal shows where the painted background is not yet under a
// cell: no cell of a screen looks like it.
inline constexpr Cell kUnpainted{' ', 0xFF};

inline int cost(const std::string& code) {
  return code.empty() ? kNever : static_cast<int>(code.size());
}

inline int repeated(const std::string& code, int n) {
  return code.empty() ? kNever : static_cast<int>(code.size()) * n;
}

}  // namespace framepass

// One way of drawing a frame, tried on a copy of the writer's state, so that
// the shortest of a few can be sent.
class FrameWriter::Pass {
 public:
  // target: what the terminal is to show; changed: the rows where it differs
  // from what it shows, `count` cells in all. The only pass tried (alone)
  // takes the writer's cells over.
  Pass(FrameWriter& writer, const std::vector<Cell>& target, const std::vector<uint8_t>& changed,
       int count, bool alone)
      : pen(writer.pen_),
        shown(alone ? std::move(writer.shown_) : writer.shown_),
        w_(writer),
        target_(target),
        changed_(changed),
        left_(count) {
    out.reserve(static_cast<size_t>(count) * 2 + 64);
  }

  // Draws the cells to draw, row by row from `first` round to the row above
  // it, leaving those marked in `later`.
  void rows(int first, const std::vector<bool>& later);
  // Draws the cells still to draw, one look at a time, column by column.
  void columns();
  // Puts the cursor where the screen has it.
  void park(const TextScreen& screen);

  std::string out;
  Pen pen;
  std::vector<Cell> shown;

 private:
  bool dirty(size_t i) const { return shown[i] != target_[i]; }
  bool sameink(Cell a, Cell b) const { return w_.sameink(a, b); }
  bool printable(Cell cell) const;
  // What printing over cell i on the way elsewhere writes: a cell still to
  // draw may show the target now, or keep what it shows.
  Cell over(size_t i) const { return printable(target_[i]) ? target_[i] : shown[i]; }
  void go(int row, int col);
  int vertical(int from, int to, int& how);
  int horizontal(int row, int from, int to, int bound, int& how);
  int printover(int row, int from, int to, int bound) const;
  void movevertical(int from, int to, int how);
  void movehorizontal(int row, int from, int to, int how);
  void put(int row, int col, Cell cell);
  void setlook(const Look& look);

  FrameWriter& w_;
  std::string scratch_;  // the bytes of a character
  const std::vector<Cell>& target_;
  const std::vector<uint8_t>& changed_;
  int left_;  // cells still to draw
};

}  // namespace kvstage
