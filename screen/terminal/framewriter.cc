#include "screen/terminal/framewriter.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "screen/console/cp437.h"

namespace kvstage {

namespace {

// The cost of what the terminal cannot do.
constexpr int kNever = 1 << 20;

// What the terminal shows where the painted background is not yet under a
// cell: no cell of a screen looks like it.
constexpr Cell kUnpainted{' ', 0xFF};

// Cells of one look standing one above the other in a column, each among
// cells of other looks in its row, are drawn in a pass of their own when
// there are at least this many: a move down costs less than two changes of
// look.
constexpr int kShortestColumn = 3;

int cost(const std::string& code) { return code.empty() ? kNever : static_cast<int>(code.size()); }

int repeated(const std::string& code, int n) {
  return code.empty() ? kNever : static_cast<int>(code.size()) * n;
}

size_t at(int row, int col) {
  return static_cast<size_t>(row) * kColumns + static_cast<size_t>(col);
}

}  // namespace

const std::string& FrameWriter::Numbered::first(int n) {
  static const std::string kNone;
  if (!make || n < 0) return kNone;
  const auto i = static_cast<size_t>(n);
  if (i >= made.size()) {
    made.resize(i + 1);
    known.resize(i + 1, 0);
  }
  if (!known[i]) {
    made[i] = make(n);
    known[i] = 1;
  }
  return made[i];
}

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

FrameWriter::FrameWriter(TerminalCodes codes, Palette palette)
    : codes_(std::move(codes)),
      palette_(std::move(palette)),
      defaultforeground_(!codes_.foreground(-1).empty()),
      normalleavesset_(!codes_.linesetout.empty() &&
                       codes_.normal.find(codes_.linesetout) != std::string::npos) {
  if (palette_.background >= 0 && codes_.background) {
    backgroundcode_ = codes_.background(palette_.background);
  }
  colourful_ = !backgroundcode_.empty() ||
               std::any_of(palette_.looks.begin(), palette_.looks.end(),
                           [](const Look& look) { return look.foreground >= 0; });
  const auto& foreground = codes_.foreground;
  foreground_.make = [foreground](int colour) { return foreground(colour - 1); };
  const auto& moveto = codes_.moveto;
  moveto_.make = [moveto](int i) { return moveto(i / kColumns, i % kColumns); };
  // The fewest digits the numbers of a place take, where the codes write them.
  shortestplace_ = cost(moveto_(0));
  torow_.make = codes_.torow;
  tocolumn_.make = codes_.tocolumn;
  down_.make = codes_.down;
  up_.make = codes_.up;
  right_.make = codes_.right;
  left_.make = codes_.left;
}

void FrameWriter::cleared(int rows, int cols) {
  rows_ = rows;
  termcols_ = cols;
  cols_ = std::min(cols, kColumns);
  shown_.assign(static_cast<size_t>(rows_) * kColumns, Cell{});
  target_ = shown_;
  moveto_.reserve(rows_ * kColumns);
  pen_ = Pen{};
  pen_.row = pen_.col = 0;
  painted_ = backgroundcode_.empty();
  drawn_ = false;
  whole_ = true;
}

std::string FrameWriter::repaint(const TextScreen& screen, int rows, int cols) {
  out_ = codes_.normal;
  if (pen_.lineset) out_ += codes_.linesetout;
  // Painting the background blanks the screen too.
  if (backgroundcode_.empty()) out_ += codes_.clear;
  const bool visible = pen_.cursorvisible;  // clearing leaves the cursor as it was
  cleared(rows, cols);
  pen_.cursorvisible = visible;
  draw(screen);
  return std::move(out_);
}

std::string FrameWriter::update(const TextScreen& screen) {
  out_.clear();
  draw(screen);
  return std::move(out_);
}

std::string FrameWriter::finish() {
  out_.clear();
  if (pen_.look != Look{} || pen_.background) {
    out_ += codes_.normal;
    if (normalleavesset_) pen_.lineset = false;
  }
  if (drawn_ && colourful_) out_ += codes_.normalcolours;
  if (pen_.lineset) out_ += codes_.linesetout;
  if (!pen_.cursorvisible) out_ += codes_.showcursor;
  pen_.look = Look{};
  pen_.lineset = false;
  pen_.background = false;
  pen_.cursorvisible = true;
  drawn_ = false;
  return std::move(out_);
}

bool FrameWriter::sameink(Cell a, Cell b) const {
  const bool blank = a == Cell{};
  if (blank || b == Cell{}) return blank && b == Cell{};
  return lookof(a) == lookof(b) && lineset(a) == lineset(b);
}

Look FrameWriter::lookof(Cell cell) const {
  Look look = palette_.looks[cell.colour & 0x0F];
  look.reverse = cell.reverse;
  return look;
}

const std::string& FrameWriter::bytesof(Cell cell, std::string& scratch) const {
  if (cell.character == 0) return palette_.glyphs[cell.glyph].bytes;
  scratch.clear();
  if (cell.character != kRightHalf) scratch = utf8(cell.character);
  return scratch;
}

void FrameWriter::draw(const TextScreen& screen) {
  drawn_ = true;
  if (!painted_) paintbackground();
  // A screen of another height was laid out afresh: all of it is compared.
  if (screen.rows() != shownrows_) whole_ = true;
  shownrows_ = screen.rows();
  if (target_.size() != shown_.size()) target_ = shown_;
  std::vector<Cell>& target = target_;
  const int rows = std::min(rows_, screen.rows());
  std::vector<uint8_t> changed(static_cast<size_t>(rows_), 0);
  int count = 0;
  for (int row = 0; row < rows; ++row) {
    // A row the screen has not touched since it was last shown still shows.
    if (!whole_ && !screen.touched(row + 1)) continue;
    for (int col = 0; col < cols_; ++col) {
      // The last cell of the terminal's last row would scroll some terminals.
      if (row == rows_ - 1 && col == cols_ - 1) continue;
      const size_t i = at(row, col);
      target[i] = canonical(screen.at(col + 1, row + 1));
      if (target[i] == shown_[i]) continue;
      changed[static_cast<size_t>(row)] = 1;
      ++count;
    }
  }
  // Rows of the terminal below the screen's are painted blank.
  for (int row = rows; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col) {
      const size_t i = at(row, col);
      if (shown_[i] != kUnpainted || (row == rows_ - 1 && col == cols_ - 1)) continue;
      target[i] = Cell{};
      changed[static_cast<size_t>(row)] = 1;
      ++count;
    }
  }
  const std::vector<bool> later = count > 0 ? columnar(target, changed) : std::vector<bool>();
  const std::vector<bool> none;
  // Row by row from the top, or from the cursor's row, where a change often
  // is; with the columns' cells in line or after the rows. The two orders
  // differ only with changed rows both above the cursor's row and from it on.
  std::vector<int> firsts{0};
  if (pen_.row > 0 && count > 0) {
    const auto split = changed.begin() + pen_.row % rows_;
    if (std::find(changed.begin(), split, 1) != split &&
        std::find(split, changed.end(), 1) != changed.end()) {
      firsts.push_back(pen_.row);
    }
  }
  std::optional<Pass> best;
  // One way to try takes the terminal's cells as they are, with no copy.
  const bool alone = firsts.size() == 1;
  // Cells found standing in columns go in a pass of their own: each saves
  // the two changes of look around it for a move of a byte or two.
  for (const bool aside : {false, true}) {
    if (aside == later.empty()) continue;
    for (const int first : firsts) {
      Pass pass(*this, target, changed, count, alone);
      pass.rows(first, aside ? later : none);
      pass.columns();
      pass.park(screen);
      if (!best || pass.out.size() < best->out.size()) best.emplace(std::move(pass));
    }
  }
  out_ += best->out;
  pen_ = best->pen;
  shown_ = std::move(best->shown);
  whole_ = false;
}

// The cells to draw that stand in columns of one look among other looks: the
// separators between the entries of a grid.
std::vector<bool> FrameWriter::columnar(const std::vector<Cell>& target,
                                        const std::vector<uint8_t>& changed) const {
  const auto cells = static_cast<size_t>(rows_) * kColumns;
  std::vector<bool> alone(cells, false);
  bool any = false;
  for (int row = 0; row < rows_; ++row) {
    if (changed[static_cast<size_t>(row)] == 0) continue;
    // The nearest cell that is not blank on the left of each, then on the right.
    std::array<int, kColumns> left{};
    int last = -1;
    for (int col = 0; col < cols_; ++col) {
      left[static_cast<size_t>(col)] = last;
      if (target[at(row, col)] != Cell{}) last = col;
    }
    last = -1;
    for (int col = cols_ - 1; col >= 0; --col) {
      const Cell cell = target[at(row, col)];
      const int l = left[static_cast<size_t>(col)];
      const int r = last;
      if (cell != Cell{}) last = col;
      if (cell == Cell{} || cell == shown_[at(row, col)] || (l < 0 && r < 0)) continue;
      if (l >= 0 && sameink(target[at(row, l)], cell)) continue;
      if (r >= 0 && sameink(target[at(row, r)], cell)) continue;
      alone[at(row, col)] = true;
      any = true;
    }
  }
  if (!any) return {};
  std::vector<bool> later(cells, false);
  any = false;
  for (int col = 0; col < cols_; ++col) {
    int row = 0;
    while (row < rows_) {
      if (!alone[at(row, col)]) {
        ++row;
        continue;
      }
      const Cell first = target[at(row, col)];
      int end = row + 1;
      while (end < rows_ && alone[at(end, col)] && sameink(target[at(end, col)], first)) ++end;
      if (end - row >= kShortestColumn) {
        for (int r = row; r < end; ++r) later[at(r, col)] = true;
        any = true;
      }
      row = end;
    }
  }
  if (!any) return {};
  return later;
}

// Blanks every cell of the terminal in the painted background: a clear where
// the terminal clears in the current colours. Elsewhere the cells of the
// screen are marked unpainted, so that the frame paints each blank in the
// same pass as the text, once; the columns right of the screen are painted
// here.
void FrameWriter::paintbackground() {
  painted_ = true;
  if (backgroundcode_.empty()) return;
  if (codes_.clearpaints && !codes_.clear.empty()) {
    out_ += backgroundcode_;
    pen_.background = true;
    out_ += codes_.clear;
    pen_.row = pen_.col = 0;
    return;
  }
  std::fill(shown_.begin(), shown_.end(), kUnpainted);
  target_ = shown_;
  if (termcols_ <= cols_) return;
  out_ += backgroundcode_;
  pen_.background = true;
  for (int row = 0; row < rows_; ++row) {
    // The last row's last screen cell is never drawn: it is painted with
    // the columns after it, all but the terminal's last cell, which would
    // scroll some terminals.
    const bool last = row == rows_ - 1;
    const int from = last ? cols_ - 1 : cols_;
    if (last) shown_[at(row, from)] = target_[at(row, from)] = Cell{};
    out_ += codes_.moveto(row, from);
    out_.append(static_cast<size_t>(termcols_ - from - (last ? 1 : 0)), ' ');
  }
  pen_.row = pen_.col = -1;
}

void FrameWriter::Pass::rows(int first, const std::vector<bool>& later) {
  const int rows = w_.rows_;
  for (int k = 0; k < rows; ++k) {
    const int row = (first + k) % rows;
    if (changed_[static_cast<size_t>(row)] == 0) continue;
    for (int col = 0; col < w_.cols_; ++col) {
      const size_t i = at(row, col);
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
        const size_t i = at(row, col);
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
    place = &w_.moveto_(row * kColumns + col);
    if (cost(*place) <= best) {
      best = cost(*place);
      chosen = -1;
    }
  }
  // From home only where that could be shorter.
  const int home = cost(w_.codes_.home);
  if (home + (row > 0 ? 1 : 0) + (col > 0 ? 1 : 0) < best) from(0, 0, home, 1);
  if (chosen < 0) {
    if (place == nullptr) place = &w_.moveto_(row * kColumns + col);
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
    const Cell cell = over(at(row, col));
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
        put(row, col, over(at(row, col)));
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
  const size_t here = at(row, col);
  if (cell.character != 0 && col + 1 < w_.cols_ && shown[here + 1] == kUnpainted &&
      !(row == w_.rows_ - 1 && col + 2 >= w_.termcols_)) {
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
  const size_t i = at(row, col);
  if (shown[i] != target_[i] && cell == target_[i]) --left_;
  shown[i] = cell;
  // A two-column character covers the cell right of it too.
  if (cell.character != 0 && col + 1 < w_.cols_ && target_[i + 1].character == kRightHalf) {
    if (shown[i + 1] != target_[i + 1]) --left_;
    shown[i + 1] = target_[i + 1];
    cells = 2;
  }
  pen.col += cells;
  if (pen.col >= w_.termcols_) pen.row = pen.col = -1;  // after the margin it varies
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
