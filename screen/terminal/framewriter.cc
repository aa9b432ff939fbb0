#include "screen/terminal/framewriter.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "screen/console/cp437.h"
#include "screen/terminal/framepass.h"

namespace kvstage {

namespace {

// Cells of one look standing one above the other in a column, each among
// cells of other looks in its row, are drawn in a pass of their own when
// there are at least this many: a move down costs less than two changes of
// look.
constexpr int kShortestColumn = 3;

using framepass::cost;
using framepass::kUnpainted;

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
  // The fewest digits the numbers of a place take, where the codes write them.
  shortestplace_ = cost(codes_.moveto(0, 0));
  torow_.make = codes_.torow;
  tocolumn_.make = codes_.tocolumn;
  down_.make = codes_.down;
  up_.make = codes_.up;
  right_.make = codes_.right;
  left_.make = codes_.left;
}

void FrameWriter::cleared(int rows, int cols) {
  rows_ = rows;
  if (cols != cols_ || !moveto_.make) {
    // The places' codes are kept by cell: another width numbers them anew.
    moveto_ = Numbered{};
    moveto_.make = [moveto = codes_.moveto, cols](int i) { return moveto(i / cols, i % cols); };
  }
  cols_ = cols;
  shown_.assign(static_cast<size_t>(rows_) * static_cast<size_t>(cols_), Cell{});
  target_ = shown_;
  moveto_.reserve(rows_ * cols_);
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
  std::vector<uint8_t> changed(static_cast<size_t>(rows_), 0);
  const int count = settarget(screen, changed);
  const std::vector<bool> later = count > 0 ? columnar(target_, changed) : std::vector<bool>();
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
      Pass pass(*this, target_, changed, count, alone);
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

// The target made what the screen shows, in the rows it touched (all of
// them when the whole is to be compared): the number of its cells that the
// terminal does not show yet, whose rows are marked in `changed`.
int FrameWriter::settarget(const TextScreen& screen, std::vector<uint8_t>& changed) {
  if (target_.size() != shown_.size()) target_ = shown_;
  const int rows = std::min(rows_, screen.rows());
  int count = 0;
  for (int row = 0; row < rows; ++row) {
    // A row the screen has not touched since it was last shown still shows.
    if (!whole_ && !screen.touched(row + 1)) continue;
    for (int col = 0; col < cols_; ++col) {
      // The last cell of the terminal's last row would scroll some terminals.
      if (row == rows_ - 1 && col == cols_ - 1) continue;
      const size_t i = at(row, col);
      // Columns of the terminal right of the screen are blank.
      target_[i] = col < screen.cols() ? canonical(screen.at(col + 1, row + 1)) : Cell{};
      if (target_[i] == shown_[i]) continue;
      changed[static_cast<size_t>(row)] = 1;
      ++count;
    }
  }
  // Rows of the terminal below the screen's are painted blank.
  for (int row = rows; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col) {
      const size_t i = at(row, col);
      if (shown_[i] != kUnpainted || (row == rows_ - 1 && col == cols_ - 1)) continue;
      target_[i] = Cell{};
      changed[static_cast<size_t>(row)] = 1;
      ++count;
    }
  }
  return count;
}

// The cells to draw that stand in columns of one look among other looks: the
// separators between the entries of a grid.
std::vector<bool> FrameWriter::columnar(const std::vector<Cell>& target,
                                        const std::vector<uint8_t>& changed) const {
  const auto cells = static_cast<size_t>(rows_) * static_cast<size_t>(cols_);
  std::vector<bool> alone(cells, false);
  bool any = false;
  for (int row = 0; row < rows_; ++row) {
    if (changed[static_cast<size_t>(row)] == 0) continue;
    // The nearest cell that is not blank on the left of each, then on the right.
    std::vector<int> left(static_cast<size_t>(cols_));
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
// the terminal clears in the current colours. Elsewhere every cell is marked
// unpainted, so that the frame paints each blank in the same pass as the
// text, once.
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
}

}  // namespace kvstage
