// Turns changes of the in-memory text screen into the few bytes that bring a
// terminal up to date, in one walk over the cells that changed: row by row,
// each colour change sent once, every move the cheapest the terminal offers;
// cells of one look that stand in a column among others (a grid's
// separators) are left for a walk down their columns.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "screen/console/textscreen.h"
#include "screen/terminal/columnruns.h"
#include "screen/terminal/cursormoves.h"
#include "screen/terminal/terminalcodes.h"

namespace kvstage {

// How a PC colour looks on the terminal.
struct Look {
  int foreground = -1;  // a terminal colour number, -1 for its own
  bool bold = false;
  bool reverse = false;
  bool operator==(const Look&) const = default;
};

// The bytes that show one code page 437 glyph, and whether they need the
// line-drawing set.
struct Glyph {
  std::string bytes;
  bool lineset = false;
};

struct Palette {
  std::array<Look, 16> looks;
  std::array<Glyph, 256> glyphs;
  int background = -1;  // the colour painted under every cell; -1: the terminal's own
};

class FrameWriter {
 public:
  FrameWriter(TerminalCodes codes, Palette palette);
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // The terminal has just been cleared: blank, cursor home, visible, normal
  // attributes. size is its rows and columns.
  void cleared(int rows, int cols);

  // The terminal changed size to rows x cols: where only its width changed,
  // it keeps what it showed where it still has room, and from here on the
  // frames go by that; on a painted terminal the next frame first paints
  // each row's end again. False where what it shows cannot be told (its
  // height changed), and only a repaint shows the screen right.
  bool resized(int rows, int cols);

  // Bytes that clear the terminal and draw all of screen.
  std::string repaint(const TextScreen& screen, int rows, int cols);

  // Bytes that change what the terminal shows into screen.
  std::string update(const TextScreen& screen);

  // Bytes that leave the terminal with normal attributes and colours, the
  // normal character set and a visible cursor.
  std::string finish();

 private:
  // What the terminal is in: its cursor and the attributes it writes with.
  struct Pen {
    int row = -1;  // -1 when not known
    int col = -1;
    Look look;
    bool lineset = false;
    bool background = false;  // the attributes hold the painted background
    bool cursorvisible = true;
  };

  void draw(const TextScreen& screen);
  int settarget(const TextScreen& screen);
  void paintbackground();
  void paintrowends();
  // The walk: the rows' cells from the top, leaving those standing in
  // columns, which then go down their columns, one look at a time.
  void rows();
  void columns();
  void printgap(size_t from, size_t to);
  void park(const TextScreen& screen);

  Look lookof(Cell cell) const {
    Look look = palette_.looks[cell.colour & 0x0F];
    look.reverse = cell.reverse;
    return look;
  }
  bool lineset(Cell cell) const {
    return cell.character == 0 && palette_.glyphs[cell.glyph].lineset;
  }
  // A cell that prints as it is without a change of look.
  bool printable(Cell cell) const {
    if (pen_.background != painting_) return false;
    // A blank prints the same in every look and set but reverse video.
    if (cell == Cell{}) return !pen_.look.reverse;
    // A character of its own may take two columns: the cursor is not moved by it.
    if (cell.character != 0) return false;
    return lookof(cell) == pen_.look && lineset(cell) == pen_.lineset;
  }
  // The byte that shows cell in the pen as it is, without a change of look,
  // set or background; 0 where it takes more.
  char plainbyte(Cell cell) const {
    if (cell.character != 0 || pen_.background != painting_) return 0;
    const char byte = onebyte_[cell.glyph];
    if (byte == 0) return 0;
    if (cell == Cell{}) return pen_.look.reverse ? 0 : byte;
    const Look& look = palette_.looks[cell.colour & 0x0F];
    const bool same = look.foreground == pen_.look.foreground && look.bold == pen_.look.bold &&
                      cell.reverse == pen_.look.reverse;
    return same && inks_.lineset[cell.glyph] == pen_.lineset ? byte : 0;
  }
  // Prints the cells from the cursor at (row, col) on that print as they
  // are in the pen, each its byte, while they are to be drawn in this walk
  // (shown differs, and not left for the columns): the column after them,
  // col itself where its cell takes more.
  int printrun(int row, int col);
  // Prints cell i at the cursor as byte, its plainbyte.
  void print(size_t i, Cell cell, char byte) {
    out_.push_back(byte);
    if (shown_[i] != target_[i] && cell == target_[i]) --left_;
    shown_[i] = cell;
    if (++pen_.col >= cols_) pen_.row = pen_.col = -1;  // after the margin it varies
  }
  // What printing over cell i on the way elsewhere writes: a cell still to
  // draw may show what it is to show now, or keep what it shows.
  Cell over(size_t i) const { return printable(target_[i]) ? target_[i] : shown_[i]; }
  // The bytes of printing the cells from `from` to just before `to` in the
  // current look; kNever when one of them needs another or would cost `bound`.
  int printover(int row, int from, int to, int bound) const {
    // Each cell prints in a byte at least.
    if (to > from && (to - from) * leastbytes_ >= bound) return kNever;
    const size_t first = at(row, 0);
    // A blank to show prints as the blank the gaps are made of.
    const bool blankprints = pen_.background == painting_ && !pen_.look.reverse;
    const int blankbytes = static_cast<int>(palette_.glyphs[Cell{}.glyph].bytes.size());
    int bytes = 0;
    for (int col = from; col < to; ++col) {
      const size_t i = first + static_cast<size_t>(col);
      if (blankprints && target_[i] == Cell{}) {
        bytes += blankbytes;
        if (bytes >= bound) return kNever;
        continue;
      }
      const Cell cell = over(i);
      if (!printable(cell)) return kNever;
      bytes += static_cast<int>(palette_.glyphs[cell.glyph].bytes.size());  // a glyph's
      if (bytes >= bound) return kNever;
    }
    return bytes;
  }
  // A way to a place: to it, or from the cursor or home along each axis.
  struct Route {
    int cost = kNever;
    bool place = true;       // by the move to the place
    bool home = false;       // from home, else from the cursor
    bool fromstart = false;  // by the row's start
    bool print = false;      // printing the cells passed over, rightwards
    CursorMoves::Way byrow = CursorMoves::kStay;
    CursorMoves::Way bycol = CursorMoves::kStay;
  };
  void go(int row, int col);
  bool goright(int row, int col);
  void consider(Route& best, int row, int col, bool home);
  void put(int row, int col, Cell cell);
  void setlook(const Look& look);
  // The painted background into the pen's attributes, where it is not.
  void usebackground() {
    if (pen_.background || backgroundcode_.empty()) return;
    out_ += backgroundcode_;
    pen_.background = true;
  }
  // A cell's place in shown_ and target_.
  size_t at(int row, int col) const {
    return static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col);
  }

  TerminalCodes codes_;
  Palette palette_;
  CursorMoves moves_;
  // Facts of the terminal, fixed for its codes.
  bool defaultforeground_ = false;  // the default colour has a code of its own
  bool normalleavesset_;            // turning attributes off leaves the line-drawing set too
  std::string backgroundcode_;      // sets the painted background; empty: none is painted
  NumberedCode foreground_;         // by colour + 1
  Inks inks_;
  std::array<char, 256> onebyte_{};  // by glyph: its one byte, 0 where it takes more
  int leastbytes_ = 1;               // the fewest bytes of any glyph
  bool painting_ = false;            // a background is painted under every cell
  int printfree_ = 0;                // gaps this short are printed over

  std::string out_;
  std::vector<char> run_;    // the bytes of a run of cells, a row's room
  uint8_t penink_ = 0xFF;    // the ink of samelook_, a pen, out of the line-drawing set
  Look samelook_{-2};        // no pen's: none made yet
  std::vector<Cell> shown_;  // what the terminal shows, rows_ x cols_
  // What it is to show; kept from frame to frame, so that only the rows the
  // screen touched are made again. Where it is not drawn it is shown_.
  std::vector<Cell> target_;
  std::vector<uint8_t> changed_;  // by row: some cell differs from what is shown
  ColumnRuns runs_;               // the cells drawn down their columns
  int left_ = 0;                  // cells still to draw in this frame
  int rows_ = 0;
  int cols_ = 0;                // the terminal's width: columns drawn
  bool painted_ = true;         // the background is under every cell
  bool colourful_ = false;      // the palette sets colours
  bool drawn_ = false;          // something was drawn since the terminal was cleared
  bool whole_ = true;           // every row is to be compared, touched or not
  int shownrows_ = 0;           // the rows of the screen last drawn
  std::vector<int> paintfrom_;  // by row: where its end is still to be cleared; empty: none
  Pen pen_;
};

inline int FrameWriter::printrun(int row, int col) {
  if (pen_.background != painting_) return col;
  const size_t start = at(row, 0);
  const Cell* target = target_.data() + start;
  Cell* shown = shown_.data() + start;
  const uint8_t* inks = runs_.inks() + start;
  const int cols = cols_;
  // The pen as the run finds it, which none of its cells changes; held
  // here, as the bytes written could otherwise be taken to change it.
  const Look pen = pen_.look;
  if (!(pen == samelook_)) {
    // The ink of the pen: that of the first colour of its look, none where
    // no colour has it.
    penink_ = 0xFF;
    for (size_t c = 0; c < palette_.looks.size() && penink_ == 0xFF; ++c) {
      const Look& look = palette_.looks[c];
      if (look.foreground == pen.foreground && look.bold == pen.bold) {
        penink_ = static_cast<uint8_t>(c | (pen.reverse ? 16 : 0));
      }
    }
    samelook_ = pen;
  }
  const unsigned ink = penink_ == 0xFF ? 0xFF : penink_ | (pen_.lineset ? 32 : 0);
  const char* onebyte = onebyte_.data();
  const char blank = pen.reverse ? '\0' : onebyte_[Cell{}.glyph];
  // A cell of the pen's ink prints as its byte, as does a blank but in
  // reverse video; a character of its own is never printed in a run, nor a
  // cell left for the columns, whose ink is none.
  const auto plain = [=](Cell cell, int at) -> char {
    if (cell == Cell{}) return blank;
    if (cell.character != 0 || inks[at] != ink) return '\0';
    return onebyte[cell.glyph];
  };
  if (run_.size() < static_cast<size_t>(cols)) run_.resize(static_cast<size_t>(cols));
  char* bytes = run_.data();
  const int first = col;
  char byte = plain(target[col], col);
  if (byte == 0) return col;
  do {
    *bytes++ = byte;
    shown[col] = target[col];
    ++col;
  } while (col < cols && shown[col] != target[col] && (byte = plain(target[col], col)) != 0);
  out_.append(run_.data(), static_cast<size_t>(col - first));
  left_ -= col - first;
  pen_.col = col;
  if (col >= cols) pen_.row = pen_.col = -1;  // after the margin it varies
  return col;
}

// A blank shows the same in every colour, so every blank is kept as this one;
// not in reverse video, where its colour shows.
inline Cell canonical(Cell c) {
  return (c.glyph == ' ' || c.glyph == 0) && c.character == 0 && !c.reverse ? Cell{} : c;
}

// A cell as the word it is, and the word of its canonical cell.
inline uint64_t wordof(const Cell& cell) {
  uint64_t word = 0;
  std::memcpy(&word, &cell, sizeof word);
  return word;
}
inline uint64_t canonicalword(uint64_t word) {
  // Of a blank only the colour (the second byte) may be set, and the glyph
  // be 0 or ' ' (0x20).
  constexpr uint64_t kBlank = 0x0720;  // Cell{}: ' ' in the normal colour
  static_assert(std::bit_cast<uint64_t>(Cell{}) == kBlank);
  return (word & ~uint64_t{0xFF20}) == 0 ? kBlank : word;
}

// Prints the cells from `from` to just before `to`, from the cursor, where
// each prints as it is: what it is to show, or keeps showing. They are
// printfree() at most.
inline void FrameWriter::printgap(size_t from, size_t to) {
  const size_t n = to - from;
  // Mostly a gap is blanks that show as blanks: each prints as the blank's byte.
  const char blank = onebyte_[Cell{}.glyph];
  if (blank != 0 && pen_.background == painting_ && !pen_.look.reverse) {
    size_t k = 0;
    while (k < n && target_[from + k] == Cell{} && shown_[from + k] == Cell{}) ++k;
    if (k == n) {
      out_.append(n, blank);
      pen_.col += static_cast<int>(n);  // short of the next cell to draw: never the margin
      return;
    }
  }
  // The cells as words: an array of cells would be made blank first.
  std::array<uint64_t, CursorMoves::kMostPrintFree> cells;
  std::array<char, CursorMoves::kMostPrintFree> bytes;
  for (size_t k = 0; k < n; ++k) {
    const Cell cell = over(from + k);
    cells[k] = wordof(cell);
    bytes[k] = plainbyte(cell);
    if (bytes[k] == 0) return;
  }
  for (size_t k = 0; k < n; ++k) print(from + k, std::bit_cast<Cell>(cells[k]), bytes[k]);
}

}  // namespace kvstage
