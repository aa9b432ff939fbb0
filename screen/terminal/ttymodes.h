// The terminal modes the selector reads keys in, made from the modes it found.
#pragma once

#include <termios.h>

namespace kvstage {

// Every byte a key sends reaches the program unchanged and unechoed, at once,
// one at a time; Ctrl-S and Ctrl-Q too, as flow control is off. Only the
// characters that the terminal's own settings make signals (stty intr, quit,
// susp) stay signals, as found: where the user turned them off, they are keys.
termios selectormodes(const termios& found);

}  // namespace kvstage
