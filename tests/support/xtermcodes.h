// The control sequences of xterm, written out as its terminal description
// gives them, for tests and benchmarks of the frame writer.
#pragma once

#include <string>

#include "screen/terminal/framewriter.h"

namespace kvstage {

// clearpaints: whether clearing blanks in the current background, as xterm
// does (bce); terminals such as screen do not.
inline TerminalCodes xtermcodes(bool clearpaints = true) {
  const auto csi = [](int n, char final) { return "\033[" + std::to_string(n) + final; };
  TerminalCodes codes;
  codes.moveto = [](int row, int col) {
    return "\033[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  };
  codes.torow = [csi](int row) { return csi(row + 1, 'd'); };
  codes.tocolumn = [csi](int col) { return csi(col + 1, 'G'); };
  codes.down = [csi](int n) { return csi(n, 'B'); };
  codes.up = [csi](int n) { return csi(n, 'A'); };
  codes.right = [csi](int n) { return csi(n, 'C'); };
  codes.left = [csi](int n) { return csi(n, 'D'); };
  codes.home = "\033[H";
  codes.tostart = "\r";
  codes.down1 = "\n";
  codes.up1 = "\033[A";
  codes.right1 = "\033[C";
  codes.left1 = "\b";
  codes.foreground = [](int colour) -> std::string {
    if (colour < 0) return "\033[39m";
    if (colour < 8) return "\033[3" + std::to_string(colour) + "m";
    if (colour < 16) return "\033[9" + std::to_string(colour - 8) + "m";
    return "\033[38;5;" + std::to_string(colour) + "m";
  };
  codes.background = [](int colour) -> std::string {
    if (colour < 8) return "\033[4" + std::to_string(colour) + "m";
    if (colour < 16) return "\033[10" + std::to_string(colour - 8) + "m";
    return "\033[48;5;" + std::to_string(colour) + "m";
  };
  codes.clearpaints = clearpaints;
  codes.clear = "\033[H\033[2J";
  codes.cleareol = "\033[K";
  codes.normal = "\033(B\033[m";
  codes.normalcolours = "\033[39;49m";
  codes.bold = "\033[1m";
  codes.reverse = "\033[7m";
  codes.linesetin = "\033(0";
  codes.linesetout = "\033(B";
  codes.hidecursor = "\033[?25l";
  codes.showcursor = "\033[?12l\033[?25h";
  return codes;
}

}  // namespace kvstage
