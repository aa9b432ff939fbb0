// Job control around the terminal driver: what the signals that came ask of
// it, and the signals that the terminal's interrupt, quit and suspend
// characters make, which never reach the terminal's own driver when they
// come as CSI u sequences.
#pragma once

#include <termios.h>

#include <cstdint>

namespace kvstage {

// What the signals that came since the last look ask for; where several
// came, the first of these.
enum class SignalNews {
  none,
  stop,       // a signal asked the run to end (see stopsignal)
  suspend,    // SIGTSTP: stop for job control
  continued,  // SIGCONT without a suspend of ours: stopped from outside
  resized,    // SIGWINCH
};

// Takes the signals that the signal watch holds.
SignalNews takenews();

// The signal the terminal makes of byte in these modes: SIGINT, SIGQUIT or
// SIGTSTP where byte is its intr, quit or susp character and ISIG is on;
// else 0.
int keysignal(const termios& modes, uint8_t byte);

// Sends the signal that byte makes on the terminal on fd to the terminal's
// foreground process group, as the terminal would (to this process where
// that fails); false where byte makes none.
bool raisekey(int fd, uint8_t byte);

}  // namespace kvstage
