// The terminal's modes and size as the kernel keeps them: the modes the
// selector reads keys in, made from the modes it found.
#pragma once

#include <termios.h>

#include <optional>

namespace kvstage {

// Every byte a key sends reaches the program unchanged and unechoed, at once,
// one at a time; Ctrl-S and Ctrl-Q too, as flow control is off. Only the
// characters that the terminal's own settings make signals (stty intr, quit,
// susp) stay signals, as found: where the user turned them off, they are keys.
termios selectormodes(const termios& found);

// Whether output in these modes turns a line feed into CR LF.
bool onlcr(const termios& modes);

struct WindowSize {
  int rows = 0;
  int cols = 0;
};

// The size the kernel knows of the terminal on fd; none where it knows none.
std::optional<WindowSize> windowsize(int fd);

}  // namespace kvstage
