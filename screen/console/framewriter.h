// Turns changes of the in-memory text screen into the few bytes that bring a
// terminal up to date: the cells that changed, each colour change sent once,
// short gaps printed over rather than jumped.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "screen/console/textscreen.h"

namespace kvstage {

// The control sequences of one terminal. An empty string means the terminal
// has no such sequence.
struct TerminalCodes {
  std::function<std::string(int row, int col)> moveto;  // both from 0
  std::function<std::string(int colour)> foreground;    // -1: the default colour
  std::string clear;                                    // blank screen, cursor home
  std::string normal;                                   // every attribute off
  std::string bold;
  std::string linesetin;   // switch to the line-drawing set
  std::string linesetout;  // and back
  std::string hidecursor;
  std::string showcursor;
};

// How a PC colour looks on the terminal.
struct Look {
  int foreground = -1;  // a terminal colour number, -1 for its own
  bool bold = false;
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
};

class FrameWriter {
 public:
  FrameWriter(TerminalCodes codes, Palette palette);

  // The terminal has just been cleared: blank, cursor home, visible, normal
  // attributes. size is its rows and columns.
  void cleared(int rows, int cols);

  // Bytes that clear the terminal and draw all of screen.
  std::string repaint(const TextScreen& screen, int rows, int cols);

  // Bytes that change what the terminal shows into screen.
  std::string update(const TextScreen& screen);

  // Bytes that leave the terminal with normal attributes, the normal
  // character set and a visible cursor.
  std::string finish();

 private:
  void draw(const TextScreen& screen);
  void put(int row, int col, Cell cell);
  void setlook(const Look& look);
  void moveto(int row, int col);
  bool fillgap(const TextScreen& screen, int row, int col);
  Cell& shown(int row, int col) {
    return shown_[static_cast<size_t>(row) * kColumns + static_cast<size_t>(col)];
  }

  TerminalCodes codes_;
  Palette palette_;
  // Facts of the terminal, fixed for its codes.
  bool defaultforeground_;  // the default colour has a code of its own
  bool normalleavesset_;    // turning attributes off leaves the line-drawing set too
  std::string out_;
  std::vector<Cell> shown_;  // what the terminal shows, rows_ x kColumns
  int rows_ = 0;
  int cols_ = 0;
  int row_ = -1;  // the terminal's cursor; -1 when not known
  int col_ = -1;
  Look look_;
  bool lineset_ = false;
  bool cursorvisible_ = true;
};

// A blank shows the same in every colour, so every blank is kept as this one.
inline Cell canonical(Cell c) { return (c.glyph == ' ' || c.glyph == 0) ? Cell{} : c; }

}  // namespace kvstage
