// The signals that the terminal's interrupt, quit and suspend characters
// make, read from the tty's modes: such a key never reaches the terminal's
// own driver when it comes as a CSI u sequence.
#pragma once

#include <termios.h>

#include <cstdint>

namespace kvstage {

// The signal the terminal makes of byte in these modes: SIGINT, SIGQUIT or
// SIGTSTP where byte is its intr, quit or susp character and ISIG is on;
// else 0.
int keysignal(const termios& modes, uint8_t byte);

// Sends the signal that byte makes on the terminal on fd to the terminal's
// foreground process group, as the terminal would (to this process where
// that fails); false where byte makes none.
bool raisekey(int fd, uint8_t byte);

}  // namespace kvstage
