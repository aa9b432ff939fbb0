#include "screen/terminal/framepass.h"

#include <cstdlib>
#include <optional>

namespace kvstage {

using framepass::cost;
using framepass::kNever;
using framepass::kUnpainted;
using framepass::repeated;

void FrameWriter::Pass::rows(int first, const std::vector<bool>& later) {
  const int rows = w_.rows_;
  for (int k = 0; k < rows; ++k) {
    const int row = (first + k) % rows;
    if (changed_[static_cast<size_t>(row)] == 0) continue;
    for (int col = 0; col < w_.cols_; ++col) {
      const size_t i = w_.at(row, col);
      if (!dirty(i) || (!later.empty() && later[i])) continue;
      if (pen.row != row || pen.col != col) go(row, col);
      put(row, col, target_[i]);
    }
  }
}

void FrameWriter::Pass::columns() {
  while (left_ > 0) {
    std::optional<Cell> ink;
    for (int col = 0; col < w_.cols_; ++col) {
      for (int row = 0; row < w_.rows_; ++row) {
        if (changed_[static_cast<size_t>(row)] == 0) continue;
        const size_t i = w_.at(row, col);
        if (!dirty(i)) continue;
        if (!ink) ink = target_[i];
        if (!sameink(target_[i], *ink)) continue;
        if (pen.row != row || pen.col != col) go(row, col);
        put(row, col, target_[i]);
      }
    }
    if (!ink) return;
  }
}

void FrameWriter::Pass::park(const TextScreen& screen) {
  const bool inside = screen.cursory <= w_.rows_ && screen.cursorx <= w_.cols_;
  const bool visible = screen.cursorvisible && inside;
  // A hidden cursor goes to its place too: screen readers follow it.
  if (inside) go(screen.cursory - 1, screen.cursorx - 1);
  if (visible != pen.cursorvisible) {
    out += visible ? w_.codes_.showcursor : w_.codes_.hidecursor;
    pen.cursorvisible = visible;
  }
}

// A cell that prints as it is without a change of look.
bool FrameWriter::Pass::printable(Cell cell) const {
  if (pen.background != !w_.backgroundcode_.empty()) return false;
  // A blank prints the same in every look and set but reverse video.
  if (cell == Cell{}) return !pen.look.reverse;
  // A character of its own may take two columns: the cursor is not moved by it.
  if (cell.character != 0) return false;
  return w_.lookof(cell) == pen.look && w_.lineset(cell) == pen.lineset;
}

// Reaches (row, col) in the fewest bytes: a move to the place, or from the
// cursor or from home a move along each axis, where moving right may print
// the cells passed over.
void FrameWriter::Pass::go(int row, int col) {
  if (pen.row == row && pen.col == col) return;
  int best = kNever;
  int chosen = -1;  // 0: from the cursor, 1: from home, -1: to the place
  int byrow = 0;
  int bycol = 0;
  const auto from = [&](int fromrow, int fromcol, int base, int start) {
    int v = 0;
    const int vcost = base + vertical(fromrow, row, v);
    if (vcost >= best) return;
    int h = 0;
    const int total = vcost + horizontal(row, fromcol, col, best - vcost, h);
    if (total >= best) return;
    best = total;
    chosen = start;
    byrow = v;
    bycol = h;
  };
  if (pen.row >= 0) from(pen.row, pen.col, 0, 0);
  // A move to a place is never shorter than the one to the first: where a
  // move is shorter than that, the place's code is not even made.
  const std::string* place = nullptr;
  if (best >= w_.shortestplace_) {
    place = &w_.moveto_(row * w_.cols_ + col);
    if (cost(*place) <= best) {
      best = cost(*place);
      chosen = -1;
    }
  }
  // From home only where that could be shorter.
  const int home = cost(w_.codes_.home);
  if (home + (row > 0 ? 1 : 0) + (col > 0 ? 1 : 0) < best) from(0, 0, home, 1);
  if (chosen < 0) {
    if (place == nullptr) place = &w_.moveto_(row * w_.cols_ + col);
    out += *place;
    pen.row = row;
    pen.col = col;
    return;
  }
  const int fromrow = chosen == 0 ? pen.row : 0;
  const int fromcol = chosen == 0 ? pen.col : 0;
  if (chosen == 1) out += w_.codes_.home;
  movevertical(fromrow, row, byrow);
  movehorizontal(row, fromcol, col, bycol);
}

namespace {

// Ways of moving along one axis.
enum Way {
  kStay,
  kRepeat,
  kCount,
  kAbsolute,
  kPrint,
  kStart,
  kStartRepeat,
  kStartCount,
  kStartPrint
};

}  // namespace

int FrameWriter::Pass::vertical(int from, int to, int& how) {
  how = kStay;
  if (from == to) return 0;
  const int n = std::abs(to - from);
  const int repeat = repeated(to > from ? w_.codes_.down1 : w_.codes_.up1, n);
  const int count = cost(to > from ? w_.down_(n) : w_.up_(n));
  const int absolute = cost(w_.torow_(to));
  int best = repeat;
  how = kRepeat;
  if (count < best) {
    best = count;
    how = kCount;
  }
  if (absolute < best) {
    best = absolute;
    how = kAbsolute;
  }
  return best;
}

int FrameWriter::Pass::horizontal(int row, int from, int to, int bound, int& how) {
  how = kStay;
  if (from == to) return 0;
  int best = kNever;
  const auto consider = [&](int c, Way way) {
    if (c < best) {
      best = c;
      how = way;
    }
  };
  const int n = std::abs(to - from);
  consider(repeated(to > from ? w_.codes_.right1 : w_.codes_.left1, n), kRepeat);
  consider(cost(to > from ? w_.right_(n) : w_.left_(n)), kCount);
  consider(cost(w_.tocolumn_(to)), kAbsolute);
  const int start = cost(w_.codes_.tostart);
  if (to == 0) {
    consider(start, kStart);
  } else if (start < std::min(best, bound)) {
    consider(start + repeated(w_.codes_.right1, to), kStartRepeat);
    consider(start + cost(w_.right_(to)), kStartCount);
    consider(start + printover(row, 0, to, std::min(best, bound) - start), kStartPrint);
  }
  if (to > from) consider(printover(row, from, to, std::min(best, bound)), kPrint);
  return best;
}

// The bytes of printing the cells from `from` to just before `to` in the
// current look; kNever when one of them needs another or would cost `bound`.
int FrameWriter::Pass::printover(int row, int from, int to, int bound) const {
  int bytes = 0;
  for (int col = from; col < to; ++col) {
    const Cell cell = over(w_.at(row, col));
    if (!printable(cell)) return kNever;
    bytes += static_cast<int>(w_.palette_.glyphs[cell.glyph].bytes.size());  // a glyph's
    if (bytes >= bound) return kNever;
  }
  return bytes;
}

void FrameWriter::Pass::movevertical(int from, int to, int how) {
  const int n = std::abs(to - from);
  if (how == kRepeat) {
    for (int k = 0; k < n; ++k) out += to > from ? w_.codes_.down1 : w_.codes_.up1;
  } else if (how == kCount) {
    out += to > from ? w_.down_(n) : w_.up_(n);
  } else if (how == kAbsolute) {
    out += w_.torow_(to);
  }
  pen.row = to;
}

void FrameWriter::Pass::movehorizontal(int row, int from, int to, int how) {
  if (how >= kStart) {
    out += w_.codes_.tostart;
    from = 0;
  }
  const int n = std::abs(to - from);
  switch (how) {
    case kRepeat:
    case kStartRepeat:
      for (int k = 0; k < n; ++k) out += to > from ? w_.codes_.right1 : w_.codes_.left1;
      break;
    case kCount:
    case kStartCount:
      out += to > from ? w_.right_(n) : w_.left_(n);
      break;
    case kAbsolute:
      out += w_.tocolumn_(to);
      break;
    case kPrint:
    case kStartPrint:
      for (int col = from; col < to; ++col) {
        put(row, col, over(w_.at(row, col)));
      }
      break;
    default:
      break;
  }
  pen.col = to;
}

void FrameWriter::Pass::put(int row, int col, Cell cell) {
  // Half a character is never printed alone; a blank keeps the cursor in step.
  if (cell.character == kRightHalf) cell = Cell{};
  const size_t here = w_.at(row, col);
  if (cell.character != 0 && col + 1 < w_.cols_ && shown[here + 1] == kUnpainted &&
      !(row == w_.rows_ - 1 && col + 2 >= w_.cols_)) {
    // A terminal keeps what was under the right half of a character: the
    // background goes under both halves first.
    put(row, col, Cell{});
    put(row, col + 1, Cell{});
    go(row, col);
  }
  const bool blank = cell == Cell{};  // a blank prints the same in every look and set
  if (!blank) {
    const Look look = w_.lookof(cell);
    if (look != pen.look) setlook(look);
  } else if (pen.look.reverse) {
    setlook(Look{});  // but in reverse video
  }
  if (!pen.background && !w_.backgroundcode_.empty()) {
    out += w_.backgroundcode_;
    pen.background = true;
  }
  const bool lineset = w_.lineset(cell);
  if (!blank && lineset != pen.lineset) {
    out += lineset ? w_.codes_.linesetin : w_.codes_.linesetout;
    pen.lineset = lineset;
  }
  const std::string& bytes = w_.bytesof(cell, scratch_);
  if (bytes.size() == 1) {
    out.push_back(bytes[0]);
  } else {
    out += bytes;
  }
  int cells = 1;
  const size_t i = w_.at(row, col);
  if (shown[i] != target_[i] && cell == target_[i]) --left_;
  shown[i] = cell;
  // A two-column character covers the cell right of it too.
  if (cell.character != 0 && col + 1 < w_.cols_ && target_[i + 1].character == kRightHalf) {
    if (shown[i + 1] != target_[i + 1]) --left_;
    shown[i + 1] = target_[i + 1];
    cells = 2;
  }
  pen.col += cells;
  if (pen.col >= w_.cols_) pen.row = pen.col = -1;  // after the margin it varies
}

void FrameWriter::Pass::setlook(const Look& look) {
  if (look == pen.look) return;
  const bool reset = (pen.look.bold && !look.bold) || (pen.look.reverse && !look.reverse) ||
                     (look.foreground == -1 && !w_.defaultforeground_);
  if (reset) {
    // Turning attributes off takes the background with them.
    out += w_.codes_.normal;
    if (w_.normalleavesset_) pen.lineset = false;
    pen.look = Look{};
    pen.background = false;
  }
  if (look.bold && !pen.look.bold) out += w_.codes_.bold;
  if (look.reverse && !pen.look.reverse) out += w_.codes_.reverse;
  if (look.foreground != pen.look.foreground) out += w_.foreground_(look.foreground + 1);
  pen.look = look;
}

}  // namespace kvstage
