// Turns changes of the in-memory text screen into the few bytes that bring a
// terminal up to date: the cells that changed, each colour change sent once,
// every move the cheapest the terminal offers, and cells of one look that
// stand in a column among others drawn together when that is shorter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "screen/console/textscreen.h"

namespace kvstage {

// The control sequences of one terminal. An empty string, or a function that
// is empty or gives an empty string, means the terminal has no such sequence.
// Rows and columns count from 0.
struct TerminalCodes {
  std::function<std::string(int row, int col)> moveto;  // required
  // Moves along one axis: to a row or a column, or n cells from the cursor.
  std::function<std::string(int row)> torow;
  std::function<std::string(int col)> tocolumn;
  std::function<std::string(int n)> down, up, right, left;
  std::string home;                                   // to (0, 0)
  std::string tostart;                                // to column 0 of the row
  std::string down1;                                  // one row down, same column
  std::string up1;                                    // one row up, same column
  std::string right1;                                 // one column right
  std::string left1;                                  // one column left
  std::function<std::string(int colour)> foreground;  // -1: the default colour
  std::function<std::string(int colour)> background;
  bool clearpaints = false;   // clearing blanks in the current background (bce)
  std::string clear;          // blank screen, cursor home
  std::string normal;         // every attribute off
  std::string normalcolours;  // the terminal's own colours back
  std::string bold;
  std::string reverse;     // reverse video; normal ends it
  std::string linesetin;   // switch to the line-drawing set
  std::string linesetout;  // and back
  std::string hidecursor;
  std::string showcursor;
};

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

  // The terminal has just been cleared: blank, cursor home, visible, normal
  // attributes. size is its rows and columns.
  void cleared(int rows, int cols);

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
  class Pass;

  // A code with one number, made once for each number.
  struct Numbered {
    std::function<std::string(int)> make;
    std::vector<std::string> made;
    std::vector<uint8_t> known;
    const std::string& operator()(int n) {
      const auto i = static_cast<size_t>(n);
      return n >= 0 && i < known.size() && known[i] != 0 ? made[i] : first(n);
    }
    const std::string& first(int n);
    // Room for the codes of numbers up to n, made as they are needed.
    void reserve(int n) {
      if (static_cast<size_t>(n) > made.size()) {
        made.resize(static_cast<size_t>(n));
        known.resize(static_cast<size_t>(n), 0);
      }
    }
  };

  void draw(const TextScreen& screen);
  int settarget(const TextScreen& screen, std::vector<uint8_t>& changed);
  std::vector<bool> columnar(const std::vector<Cell>& target,
                             const std::vector<uint8_t>& changed) const;
  bool sameink(Cell a, Cell b) const;  // print in the same look and set
  Look lookof(Cell cell) const;
  bool lineset(Cell cell) const {
    return cell.character == 0 && palette_.glyphs[cell.glyph].lineset;
  }
  // The bytes that show the cell: its glyph's, else its character in UTF-8
  // (in scratch); none for the right half of a two-column character.
  const std::string& bytesof(Cell cell, std::string& scratch) const;
  void paintbackground();
  // A cell's place in shown_ and target_.
  size_t at(int row, int col) const {
    return static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col);
  }

  TerminalCodes codes_;
  Palette palette_;
  // Facts of the terminal, fixed for its codes.
  bool defaultforeground_;      // the default colour has a code of its own
  bool normalleavesset_;        // turning attributes off leaves the line-drawing set too
  std::string backgroundcode_;  // sets the painted background; empty: none is painted
  Numbered moveto_, torow_, tocolumn_, down_, up_, right_, left_;
  Numbered foreground_;    // by colour + 1
  int shortestplace_ = 0;  // the bytes of the shortest move to a place

  std::string out_;
  std::vector<Cell> shown_;  // what the terminal shows, rows_ x cols_
  // What it is to show; kept from frame to frame, so that only the rows the
  // screen touched are made again. Where it is not drawn it is shown_.
  std::vector<Cell> target_;
  int rows_ = 0;
  int cols_ = 0;            // the terminal's width: columns drawn
  bool painted_ = true;     // the background is under every cell
  bool colourful_ = false;  // the palette sets colours
  bool drawn_ = false;      // something was drawn since the terminal was cleared
  bool whole_ = true;       // every row is to be compared, touched or not
  int shownrows_ = 0;       // the rows of the screen last drawn
  Pen pen_;
};

// A blank shows the same in every colour, so every blank is kept as this one;
// not in reverse video, where its colour shows.
inline Cell canonical(Cell c) {
  return (c.glyph == ' ' || c.glyph == 0) && c.character == 0 && !c.reverse ? Cell{} : c;
}

}  // namespace kvstage
