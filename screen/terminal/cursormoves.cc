/*
 * Prices the ways to move a terminal's cursor in bytes and writes the one chosen. The pricing
 * calls weigh repeated single steps, a counted code and, where it applies, an absolute one against
 * the caller's bound, and report the winner as a Way. That Way then goes to the writing calls with
 * the same from and to. Codes that take a number are made on first use and kept, so pricing a move
 * also prepares its bytes.
 */
#include "screen/terminal/cursormoves.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "screen/console/textscreen.h"

namespace kvstage {

namespace {

// A cost of kNever is passed on, not multiplied, so that an impossible step stays impossible at
// every distance.
int repeated(int one, int n) { return one >= kNever ? kNever : one * n; }

}  // namespace

NumberedCode::NumberedCode(std::function<std::string(int)> make, int count)
    : make_(std::move(make)) {
  if (!make_) return;
  // Room for the pages of a screen's places, a few thousand numbers.
  pages_.reserve(kPagesHeld);
  // Rounds up to whole pages: a count of 0 lays out none, and a count that ends inside a page
  // still gets all of it.
  for (size_t page = 0; page << kPageBits < static_cast<size_t>(count); ++page) {
    pages_.emplace_back(kPageMask + 1);
  }
  // The code for 0 sets the floor that callers test before having any other number's code made.
  least_ = codecost((*this)(0));
}

// The view points into bytes_, which grows when another number's code is first made, so use it
// before asking for a new one.
std::string_view NumberedCode::make(int n) {
  if (!make_ || n < 0) return {};
  const auto i = static_cast<size_t>(n);
  const size_t page = i >> kPageBits;
  if (page >= pages_.size()) pages_.resize(page + 1);
  if (pages_[page].empty()) pages_[page].resize(kPageMask + 1);
  Made& made = pages_[page][i & kPageMask];
  if (made.size == 0) {
    const std::string code = make_(n);
    // The size is stored one too large so that 0 can mean not made yet: a code of 4 bytes is kept
    // as 5, an empty one as 1.
    made = Made{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(code.size() + 1)};
    bytes_ += code;
  }
  return std::string_view(bytes_).substr(made.from, made.size - 1);
}

CursorMoves::CursorMoves(const TerminalCodes& codes)
    : codes_(codes),
      torow_(codes.torow, 0),
      tocolumn_(codes.tocolumn, kColumns),
      down_(codes.down, 0),
      up_(codes.up, 0),
      right_(codes.right, kColumns),
      left_(codes.left, kColumns),
      home_(codecost(codes.home)),
      tostart_(codecost(codes.tostart)),
      down1_(codecost(codes.down1)),
      up1_(codecost(codes.up1)),
      right1_(codecost(codes.right1)),
      left1_(codecost(codes.left1)) {
  setwidth(kColumns);
}

void CursorMoves::setwidth(int cols) {
  if (cols == cols_) return;
  cols_ = cols;
  // Places are numbered row by row: at 80 columns, 165 is row 2, column 5. Another width gives the
  // numbers other meanings, so the codes kept so far are dropped. The width must not be 0.
  moveto_ = NumberedCode(
      codes_.moveto ? [moveto = codes_.moveto, cols](int i) { return moveto(i / cols, i % cols); }
                    : std::function<std::string(int)>(),
      0);
}

int CursorMoves::vertical(int from, int to, int bound, Way& how) {
  how = kStay;
  if (from == to) return 0;
  const bool down = to > from;
  return cheapest(down ? down1_ : up1_, down ? down_ : up_, &torow_, std::abs(to - from), to, bound,
                  how);
}

int CursorMoves::horizontal(int from, int to, int bound, Way& how) {
  how = kStay;
  if (from == to) return 0;
  const bool right = to > from;
  return cheapest(right ? right1_ : left1_, right ? right_ : left_, &tocolumn_, std::abs(to - from),
                  to, bound, how);
}

// Starts from column 0, so the distance and the target column are the same number; the cost of
// getting to column 0 is not included.
int CursorMoves::rightfromstart(int to, int bound, Way& how) {
  return cheapest(right1_, right_, nullptr, to, to, bound, how);
}

// Ties keep the earlier way. With a 3-byte step, n of 5 and a 4-byte count, best falls from 15 to
// 4; an absolute code whose floor is 4 is then not even made. The way is set even when kNever is
// returned, so look at the cost first.
int CursorMoves::cheapest(int one, NumberedCode& count, NumberedCode* absolute, int n, int to,
                          int bound, Way& how) {
  int best = repeated(one, n);
  how = kRepeat;
  if (count.least() < std::min(best, bound)) {
    if (const int c = count.cost(n); c < best) {
      best = c;
      how = kCount;
    }
  }
  if (absolute != nullptr && absolute->least() < std::min(best, bound)) {
    if (const int c = absolute->cost(to); c < best) {
      best = c;
      how = kAbsolute;
    }
  }
  return best < bound ? best : kNever;
}

int CursorMoves::printfree() const {
  int most = 0;
  for (int d = 1; d <= kMostPrintFree; ++d) {
    // The fewest bytes of any other way along a row by d cells: one step at
    // a time, by a count, to the column or the place, by the row's start
    // or from home.
    const int least =
        std::min({repeated(right1_, d), right_.least(), tocolumn_.least(), moveto_.least(),
                  tostart_ + std::min(right1_, right_.least()), home_ + 1});
    // With a 3-byte step and 4 bytes for the next best way, d of 3 still passes (3 < 4) and d of 4
    // stops the loop, giving 3.
    if (d >= least) break;
    most = d;
  }
  return most;
}

int CursorMoves::place(int row, int col, int bound) {
  if (moveto_.least() >= bound) return kNever;
  // The column must be below cols_, or the number would name a place in a later row.
  const int c = moveto_.cost(row * cols_ + col);
  return c < bound ? c : kNever;
}

// A shortcut past the pricing for a move of at most one row and one column left. On false, nothing
// has been appended.
bool CursorMoves::onestep(std::string& out, int fromrow, int fromcol, int row, int col) const {
  const int down = row - fromrow;
  const int across = col - fromcol;
  if (down < -1 || down > 1 || across < -1 || across > 0) return false;
  if ((down == 1 && down1_ != 1) || (down == -1 && up1_ != 1) || (across == -1 && left1_ != 1)) {
    return false;
  }
  const int bytes = (down != 0 ? 1 : 0) + (across != 0 ? 1 : 0);
  // A move to the place wins a tie; one from home needs at least a byte an axis.
  if (bytes == 0 || moveto_.least() <= bytes ||
      home_ + (row > 0 ? 1 : 0) + (col > 0 ? 1 : 0) < bytes) {
    return false;
  }
  // Each code is a byte here.
  if (down != 0) out.push_back(down > 0 ? codes_.down1[0] : codes_.up1[0]);
  if (across != 0) out.push_back(codes_.left1[0]);
  return true;
}

void CursorMoves::movevertical(std::string& out, int from, int to, Way how) {
  const bool down = to > from;
  move(out, std::abs(to - from), to, how, down ? codes_.down1 : codes_.up1, down ? down_ : up_,
       torow_);
}

void CursorMoves::movehorizontal(std::string& out, int from, int to, Way how) {
  const bool right = to > from;
  move(out, std::abs(to - from), to, how, right ? codes_.right1 : codes_.left1,
       right ? right_ : left_, tocolumn_);
}

// kStay matches no branch and writes nothing.
void CursorMoves::move(std::string& out, int n, int to, Way how, const std::string& one,
                       NumberedCode& count, NumberedCode& absolute) {
  if (how == kRepeat) {
    for (int k = 0; k < n; ++k) out += one;
  } else if (how == kCount) {
    out += count(n);
  } else if (how == kAbsolute) {
    out += absolute(to);
  }
}

}  // namespace kvstage
