// The moves of a terminal's cursor that its codes offer, and what each
// costs in bytes: along one axis, to a place, home and to the row's start.
// A code with a number is made once for each number it is sent with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/terminal/terminalcodes.h"

namespace kvstage {

// The cost of what the terminal cannot do.
inline constexpr int kNever = 1 << 20;

inline int codecost(std::string_view code) {
  return code.empty() ? kNever : static_cast<int>(code.size());
}

// A code with one number, made as each number is first asked for; the
// codes made are kept one after another in one string.
class NumberedCode {
 public:
  NumberedCode() = default;
  // make: the code for a number, empty where there is none; room is made
  // for `count` numbers from 0 at once.
  NumberedCode(std::function<std::string(int)> make, int count);
  // Good until the next number is made.
  std::string_view operator()(int n) {
    const auto i = static_cast<size_t>(n);
    if (n < 0 || (i >> kPageBits) >= pages_.size() || pages_[i >> kPageBits].empty()) {
      return make(n);
    }
    const Made made = pages_[i >> kPageBits][i & kPageMask];
    if (made.size == 0) return make(n);
    return std::string_view(bytes_).substr(made.from, made.size - 1);
  }
  int cost(int n) {
    const auto i = static_cast<size_t>(n);
    if (n >= 0 && (i >> kPageBits) < pages_.size() && !pages_[i >> kPageBits].empty()) {
      // Made already: its length, kept with it.
      const uint32_t size = pages_[i >> kPageBits][i & kPageMask].size;
      if (size > 1) return static_cast<int>(size - 1);
      if (size == 1) return kNever;
    }
    return codecost(make(n));
  }
  // No number is sent in fewer bytes than this: its fewest digits, 0's.
  int least() const { return least_; }

 private:
  struct Made {
    uint32_t from = 0;
    uint32_t size = 0;  // its length plus one, 0 while not made
  };
  // The numbers in pages, each made room for when a number of it is first
  // asked for: a place on a wide screen is a number in the thousands.
  static constexpr size_t kPageBits = 6;
  static constexpr size_t kPageMask = (size_t{1} << kPageBits) - 1;
  static constexpr size_t kPagesHeld = 128;
  std::function<std::string(int)> make_;
  std::string bytes_;
  std::vector<std::vector<Made>> pages_;  // by number
  int least_ = kNever;

  std::string_view make(int n);
};

class CursorMoves {
 public:
  // Ways of moving along one axis.
  enum Way : uint8_t { kStay, kRepeat, kCount, kAbsolute };

  explicit CursorMoves(const TerminalCodes& codes);

  // The terminal is cols wide: the places' codes, kept by cell, are
  // numbered anew where that is another width.
  void setwidth(int cols);

  // The cheapest way from row (column) `from` to `to`, and its cost; kNever
  // where none costs less than `bound`.
  int vertical(int from, int to, int bound, Way& how);
  int horizontal(int from, int to, int bound, Way& how);
  // The cost of the move to a place, or kNever where it is `bound` or more.
  int place(int row, int col, int bound);
  int home() const { return home_; }
  int tostart() const { return tostart_; }
  // The most cells that printing over moving right by as many always
  // beats, whatever the rest of the row: kMostPrintFree at most.
  static constexpr int kMostPrintFree = 8;
  int printfree() const;
  // The cost of `to` steps right from the row's start, one at a time or by
  // a count, as `vertical` gives it.
  int rightfromstart(int to, int bound, Way& how);
  // No way `to` steps right from the row's start costs less than this.
  int leastrightfromstart(int to) const {
    return std::min(right1_ >= kNever ? kNever : right1_ * to, right_.least());
  }

  // A step of at most a row up or down and a column left, by codes of one
  // byte each, where no other way is as short: sent to out, true.
  bool step(std::string& out, int fromrow, int fromcol, int row, int col) const {
    // Most moves go further, or right: those are told at once.
    const unsigned down = static_cast<unsigned>(row - fromrow + 1);
    const unsigned across = static_cast<unsigned>(col - fromcol + 1);
    return down <= 2 && across <= 1 && onestep(out, fromrow, fromcol, row, col);
  }

  void movevertical(std::string& out, int from, int to, Way how);
  void movehorizontal(std::string& out, int from, int to, Way how);
  void moveplace(std::string& out, int row, int col) { out += moveto_(row * cols_ + col); }

 private:
  // The cheapest of n steps costing `one` each, a count of n, or (where
  // absolute is given) the code to `to`; as `vertical` gives it.
  // step, for a place a row and a column away at most.
  bool onestep(std::string& out, int fromrow, int fromcol, int row, int col) const;
  static int cheapest(int one, NumberedCode& count, NumberedCode* absolute, int n, int to,
                      int bound, Way& how);
  // Sends the move `how` gives by n steps of `one`, a count of n or the code to `to`.
  static void move(std::string& out, int n, int to, Way how, const std::string& one,
                   NumberedCode& count, NumberedCode& absolute);

  const TerminalCodes& codes_;
  int cols_ = 0;         // the width the places are numbered by
  NumberedCode moveto_;  // by row * columns + column
  NumberedCode torow_, tocolumn_, down_, up_, right_, left_;
  int home_, tostart_, down1_, up1_, right1_, left1_;
};

}  // namespace kvstage
