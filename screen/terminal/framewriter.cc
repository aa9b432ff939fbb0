#include "screen/terminal/framewriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "screen/console/cp437.h"

namespace kvstage {

namespace {

// What the terminal shows where the painted background is not yet under a
// cell: no cell of a screen looks like it.
constexpr Cell kUnpainted{' ', 0xFF};

}  // namespace

FrameWriter::FrameWriter(TerminalCodes codes, Palette palette)
    : codes_(std::move(codes)),
      palette_(std::move(palette)),
      moves_(codes_),
      normalleavesset_(!codes_.linesetout.empty() &&
                       codes_.normal.find(codes_.linesetout) != std::string::npos) {
  if (palette_.background >= 0 && codes_.background) {
    backgroundcode_ = codes_.background(palette_.background);
  }
  colourful_ = !backgroundcode_.empty() ||
               std::any_of(palette_.looks.begin(), palette_.looks.end(),
                           [](const Look& look) { return look.foreground >= 0; });
  foreground_ = NumberedCode(
      [foreground = codes_.foreground](int colour) { return foreground(colour - 1); }, 0);
  defaultforeground_ = foreground_.least() < kNever;  // the code for colour -1, made once
  painting_ = !backgroundcode_.empty();
  printfree_ = moves_.printfree();
  for (size_t g = 0; g < onebyte_.size(); ++g) {
    const std::string& bytes = palette_.glyphs[g].bytes;
    onebyte_[g] = bytes.size() == 1 ? bytes[0] : '\0';
    leastbytes_ = std::min(leastbytes_, static_cast<int>(bytes.size()));
    inks_.lineset[g] = palette_.glyphs[g].lineset;
  }
  for (size_t c = 0; c < inks_.bycolour.size(); ++c) {
    size_t first = 0;
    while (!(palette_.looks[first] == palette_.looks[c])) ++first;
    inks_.bycolour[c] = static_cast<uint8_t>(first);
  }
  inks_.tabulate();
}

void FrameWriter::cleared(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  moves_.setwidth(cols);
  fillcells(shown_, static_cast<size_t>(rows_) * static_cast<size_t>(cols_), Cell{});
  fillcells(target_, shown_.size(), Cell{});
  pen_ = Pen{};
  pen_.row = pen_.col = 0;
  painted_ = backgroundcode_.empty();
  drawn_ = false;
  whole_ = true;
  paintfrom_.clear();
}

bool FrameWriter::resized(int rows, int cols) {
  // Terminals differ in the lines they keep when the height changes (some
  // drop the top ones, some the bottom ones).
  if (rows != rows_ || pen_.row < 0 || pen_.col >= cols || !painted_) return false;
  // What a terminal grows by is in its own background, not the painted one,
  // and one that keeps a row only as far as it was written (rxvt) keeps the
  // blanks that a clear painted after that in its own background too: each
  // row's end, after its last character, is cleared again where clearing
  // paints. Where it does not, the painted blanks were printed, and only
  // what the terminal grew by is printed in the painted background.
  const bool unpainted = painting_ && cols > cols_;
  const bool clearends = painting_ && codes_.clearpaints;
  if (clearends && codes_.cleareol.empty()) return false;
  // The cell that becomes the last is never drawn: it must be blank already.
  const int keptcols = std::min(cols, cols_);
  const int last = cols - 1;
  if (last < keptcols && shown_[at(rows - 1, last)] != Cell{} &&
      shown_[at(rows - 1, last)] != kUnpainted) {
    return false;
  }
  std::vector<Cell> kept(static_cast<size_t>(rows) * static_cast<size_t>(cols),
                         unpainted ? kUnpainted : Cell{});
  for (int row = 0; row < rows; ++row) {
    std::copy_n(shown_.begin() + static_cast<ptrdiff_t>(at(row, 0)), keptcols,
                kept.begin() + static_cast<ptrdiff_t>(row) * cols);
  }
  rows_ = rows;
  cols_ = cols;
  moves_.setwidth(cols);
  shown_ = std::move(kept);
  target_ = shown_;
  pen_.row = pen_.col = -1;  // the terminal may have moved it
  whole_ = true;
  paintfrom_.clear();
  if (clearends) {
    paintfrom_.resize(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
      int from = keptcols;
      while (from > 0 && shown_[at(row, from - 1)] == Cell{}) --from;
      paintfrom_[static_cast<size_t>(row)] = from;
    }
  }
  return true;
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

void FrameWriter::draw(const TextScreen& screen) {
  drawn_ = true;
  if (!painted_) paintbackground();
  if (!paintfrom_.empty()) paintrowends();
  // A screen of another height was laid out afresh: all of it is compared.
  if (screen.rows() != shownrows_) whole_ = true;
  shownrows_ = screen.rows();
  left_ = settarget(screen);
  if (left_ > 0) {
    runs_.find(target_, shown_, changed_, rows_, cols_, inks_);
    rows();
    columns();
  }
  park(screen);
  whole_ = false;
}

// The target made what the screen shows, in the rows it touched (all of
// them when the whole is to be compared): the number of its cells that the
// terminal does not show yet, whose rows are marked changed.
int FrameWriter::settarget(const TextScreen& screen) {
  if (target_.size() != shown_.size()) target_ = shown_;
  changed_.assign(static_cast<size_t>(rows_), 0);
  const int rows = std::min(rows_, screen.rows());
  int count = 0;
  for (int row = 0; row < rows; ++row) {
    // A row the screen has not touched since it was last shown still shows.
    if (!whole_ && !screen.touched(row + 1)) continue;
    // The last cell of the terminal's last row would scroll some terminals.
    const int cols = row == rows_ - 1 ? cols_ - 1 : cols_;
    const Cell* from = &screen.at(1, row + 1);
    Cell* to = &target_[at(row, 0)];
    const Cell* shown = &shown_[at(row, 0)];
    const int drawn = std::min(cols, screen.cols());
    int differ = 0;
    const auto take = [&](int c) {
      const uint64_t word = canonicalword(wordof(from[c]));
      std::memcpy(static_cast<void*>(&to[c]), &word, sizeof word);
      differ += static_cast<int>(word != wordof(shown[c]));
    };
    // Two cells at a time: half the count of steps.
    int pair = 0;
    for (; pair + 1 < drawn; pair += 2) {
      take(pair);
      take(pair + 1);
    }
    if (pair < drawn) take(pair);
    // Columns of the terminal right of the screen are blank.
    for (int col = drawn; col < cols; ++col) {
      to[col] = Cell{};
      differ += shown[col] == Cell{} ? 0 : 1;
    }
    changed_[static_cast<size_t>(row)] = differ > 0 ? 1 : 0;
    count += differ;
  }
  // Rows of the terminal below the screen's are painted blank.
  for (int row = rows; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col) {
      const size_t i = at(row, col);
      if (shown_[i] != kUnpainted || (row == rows_ - 1 && col == cols_ - 1)) continue;
      target_[i] = Cell{};
      changed_[static_cast<size_t>(row)] = 1;
      ++count;
    }
  }
  return count;
}

void FrameWriter::rows() {
  // From the cursor's row, where a change often is, round to the row above.
  const int first = pen_.row > 0 ? pen_.row : 0;
  for (int n = 0; n < rows_; ++n) {
    const int row = (first + n) % rows_;
    if (changed_[static_cast<size_t>(row)] == 0) continue;
    const size_t start = at(row, 0);
    const Cell* target = target_.data() + start;
    Cell* shown = shown_.data() + start;
    const uint8_t* later = runs_.later() + start;
    const int cols = cols_;
    int col = 0;
    for (;;) {
      while (col < cols && (shown[col] == target[col] || later[col] != 0)) {
        ++col;
      }
      if (col >= cols) break;
      // A short gap in the row is printed over where its cells print as
      // they are: no move is shorter.
      if (pen_.row == row && pen_.col < col && col - pen_.col <= printfree_) {
        printgap(at(row, pen_.col), start + static_cast<size_t>(col));
      }
      if (pen_.row != row || pen_.col != col) go(row, col);
      if (const int next = printrun(row, col); next > col) {
        col = next;
        continue;
      }
      put(row, col, target[col]);
      ++col;
    }
  }
}

// The cells left, one ink at a time, down each column; then any other cell
// still to draw, which the walk along the rows left (none as a rule).
void FrameWriter::columns() {
  while (left_ > 0) {
    int ink = -2;
    for (const int k : runs_.cells()) {
      const auto i = static_cast<size_t>(k);
      if (shown_[i] == target_[i]) continue;
      if (ink == -2) ink = inks_.of(target_[i]);
      if (inks_.of(target_[i]) != ink) continue;
      const int row = k / cols_;
      const int col = k % cols_;
      go(row, col);
      put(row, col, target_[i]);
    }
    if (ink == -2) break;
  }
  if (left_ <= 0) return;
  for (int row = 0; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col) {
      const size_t i = at(row, col);
      if (shown_[i] == target_[i]) continue;
      go(row, col);
      put(row, col, target_[i]);
    }
  }
}

void FrameWriter::park(const TextScreen& screen) {
  const bool inside = screen.cursory <= rows_ && screen.cursorx <= cols_;
  const bool visible = screen.cursorvisible && inside;
  // A hidden cursor goes to its place too: screen readers follow it.
  if (inside) go(screen.cursory - 1, screen.cursorx - 1);
  if (visible != pen_.cursorvisible) {
    out_ += visible ? codes_.showcursor : codes_.hidecursor;
    pen_.cursorvisible = visible;
  }
}

void FrameWriter::put(int row, int col, Cell cell) {
  // Half a character is never printed alone; a blank keeps the cursor in step.
  if (cell.character == kRightHalf) cell = Cell{};
  const size_t i = at(row, col);
  if (cell.character != 0 && col + 1 < cols_ && shown_[i + 1] == kUnpainted &&
      !(row == rows_ - 1 && col + 2 >= cols_)) {
    // A terminal keeps what was under the right half of a character: the
    // background goes under both halves first.
    put(row, col, Cell{});
    put(row, col + 1, Cell{});
    go(row, col);
  }
  const bool blank = cell == Cell{};  // a blank prints the same in every look and set
  if (!blank) {
    const Look look = lookof(cell);
    if (look != pen_.look) setlook(look);
  } else if (pen_.look.reverse) {
    setlook(Look{});  // but in reverse video
  }
  usebackground();
  const bool set = lineset(cell);
  if (!blank && set != pen_.lineset) {
    out_ += set ? codes_.linesetin : codes_.linesetout;
    pen_.lineset = set;
  }
  if (cell.character == 0) {
    const std::string& bytes = palette_.glyphs[cell.glyph].bytes;
    if (bytes.size() == 1) {
      out_.push_back(bytes[0]);
    } else {
      out_ += bytes;
    }
  } else {
    out_ += utf8(cell.character);
  }
  int cells = 1;
  if (shown_[i] != target_[i] && cell == target_[i]) --left_;
  shown_[i] = cell;
  // A two-column character covers the cell right of it too.
  if (cell.character != 0 && col + 1 < cols_ && target_[i + 1].character == kRightHalf) {
    if (shown_[i + 1] != target_[i + 1]) --left_;
    shown_[i + 1] = target_[i + 1];
    cells = 2;
  }
  pen_.col += cells;
  if (pen_.col >= cols_) pen_.row = pen_.col = -1;  // after the margin it varies
}

void FrameWriter::setlook(const Look& look) {
  if (look == pen_.look) return;
  const bool reset = (pen_.look.bold && !look.bold) || (pen_.look.reverse && !look.reverse) ||
                     (look.foreground == -1 && !defaultforeground_);
  if (reset) {
    // Turning attributes off takes the background with them.
    out_ += codes_.normal;
    if (normalleavesset_) pen_.lineset = false;
    pen_.look = Look{};
    pen_.background = false;
  }
  if (look.bold && !pen_.look.bold) out_ += codes_.bold;
  if (look.reverse && !pen_.look.reverse) out_ += codes_.reverse;
  if (look.foreground != pen_.look.foreground) out_ += foreground_(look.foreground + 1);
  pen_.look = look;
}

// Each row's end after a change of width, from paintfrom_ on, cleared in
// the painted background.
void FrameWriter::paintrowends() {
  if (pen_.look.reverse) setlook(Look{});  // in reverse video a clear paints the ink
  for (int row = 0; row < rows_; ++row) {
    const int from = paintfrom_[static_cast<size_t>(row)];
    if (from >= cols_) continue;  // written to its end
    go(row, from);
    usebackground();
    out_ += codes_.cleareol;
    std::fill_n(shown_.begin() + static_cast<ptrdiff_t>(at(row, from)), cols_ - from, Cell{});
  }
  target_ = shown_;
  paintfrom_.clear();
}

// Blanks every cell of the terminal in the painted background: a clear where
// the terminal clears in the current colours. Elsewhere every cell is marked
// unpainted, so that the frame paints each blank in the same walk as the
// text, once.
void FrameWriter::paintbackground() {
  painted_ = true;
  if (backgroundcode_.empty()) return;
  if (codes_.clearpaints && !codes_.clear.empty()) {
    usebackground();
    out_ += codes_.clear;
    pen_.row = pen_.col = 0;
    return;
  }
  std::fill(shown_.begin(), shown_.end(), kUnpainted);
  target_ = shown_;
}

}  // namespace kvstage
