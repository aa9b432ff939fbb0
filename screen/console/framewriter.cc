#include "screen/console/framewriter.h"

#include <algorithm>

namespace kvstage {

namespace {

// Printing over a gap costs a byte a cell; a jump costs a whole sequence.
constexpr int kLongestFill = 4;

}  // namespace

FrameWriter::FrameWriter(TerminalCodes codes, Palette palette)
    : codes_(std::move(codes)),
      palette_(std::move(palette)),
      defaultforeground_(!codes_.foreground(-1).empty()),
      normalleavesset_(!codes_.linesetout.empty() &&
                       codes_.normal.find(codes_.linesetout) != std::string::npos) {}

void FrameWriter::cleared(int rows, int cols) {
  rows_ = rows;
  cols_ = std::min(cols, kColumns);
  shown_.assign(static_cast<size_t>(rows_) * kColumns, Cell{});
  row_ = 0;
  col_ = 0;
  look_ = Look{};
  lineset_ = false;
  cursorvisible_ = true;
}

std::string FrameWriter::repaint(const TextScreen& screen, int rows, int cols) {
  out_ = codes_.normal;
  if (lineset_) out_ += codes_.linesetout;
  out_ += codes_.clear;
  const bool visible = cursorvisible_;  // clearing leaves the cursor as it was
  cleared(rows, cols);
  cursorvisible_ = visible;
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
  if (look_ != Look{}) out_ += codes_.normal;
  if (lineset_) out_ += codes_.linesetout;
  if (!cursorvisible_) out_ += codes_.showcursor;
  look_ = Look{};
  lineset_ = false;
  cursorvisible_ = true;
  return std::move(out_);
}

void FrameWriter::draw(const TextScreen& screen) {
  const int rows = std::min(rows_, screen.rows());
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols_; ++col) {
      const Cell cell = canonical(screen.at(col + 1, row + 1));
      if (cell == shown(row, col)) continue;
      // The last cell of the terminal's last row would scroll some terminals.
      if (row == rows_ - 1 && col == cols_ - 1) continue;
      if (row != row_ || col != col_) {
        if (!fillgap(screen, row, col)) moveto(row, col);
      }
      put(row, col, cell);
    }
  }
  const bool visible = screen.cursorvisible && screen.cursory <= rows_ && screen.cursorx <= cols_;
  if (visible && (screen.cursory - 1 != row_ || screen.cursorx - 1 != col_)) {
    moveto(screen.cursory - 1, screen.cursorx - 1);
  }
  if (visible != cursorvisible_) {
    out_ += visible ? codes_.showcursor : codes_.hidecursor;
    cursorvisible_ = visible;
  }
}

// Reaches (row, col) by printing the cells in between when they are few and
// print the same in the current look.
bool FrameWriter::fillgap(const TextScreen& screen, int row, int col) {
  if (row != row_ || col_ < 0 || col <= col_ || col - col_ > kLongestFill) return false;
  for (int c = col_; c < col; ++c) {
    const Cell cell = canonical(screen.at(c + 1, row + 1));
    if (cell == Cell{}) continue;  // a blank prints the same in every look
    if (palette_.looks[cell.colour & 0x0F] != look_) return false;
    if (palette_.glyphs[cell.glyph].lineset != lineset_) return false;
  }
  for (int c = col_; c < col; ++c) put(row, c, canonical(screen.at(c + 1, row + 1)));
  return true;
}

void FrameWriter::put(int row, int col, Cell cell) {
  const Glyph& glyph = palette_.glyphs[cell.glyph];
  const bool blank = cell == Cell{};  // a blank prints the same in every look and set
  if (!blank) setlook(palette_.looks[cell.colour & 0x0F]);
  if (!blank && glyph.lineset != lineset_) {
    out_ += glyph.lineset ? codes_.linesetin : codes_.linesetout;
    lineset_ = glyph.lineset;
  }
  out_ += glyph.bytes;
  shown(row, col) = cell;
  if (++col_ >= cols_) row_ = col_ = -1;  // where the cursor stands after the margin varies
}

void FrameWriter::setlook(const Look& look) {
  if (look == look_) return;
  const bool reset = (look_.bold && !look.bold) || (look.foreground == -1 && !defaultforeground_);
  if (reset) {
    out_ += codes_.normal;
    if (normalleavesset_) lineset_ = false;
    look_ = Look{};
  }
  if (look.bold && !look_.bold) out_ += codes_.bold;
  if (look.foreground != look_.foreground) out_ += codes_.foreground(look.foreground);
  look_ = look;
}

void FrameWriter::moveto(int row, int col) {
  out_ += codes_.moveto(row, col);
  row_ = row;
  col_ = col;
}

}  // namespace kvstage
