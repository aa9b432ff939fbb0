// The control sequences of one terminal, as the frame writer sends them.
#pragma once

#include <functional>
#include <string>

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
  std::string cleareol;       // blank from the cursor to the row's end
  std::string normal;         // every attribute off
  std::string normalcolours;  // the terminal's own colours back
  std::string bold;
  std::string reverse;     // reverse video; normal ends it
  std::string linesetin;   // switch to the line-drawing set
  std::string linesetout;  // and back
  std::string hidecursor;
  std::string showcursor;
};

}  // namespace kvstage
