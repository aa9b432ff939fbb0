/*
 * Makes the selector's modes by changing a copy of those found, so a bit not named here keeps the
 * user's setting, and reads the window size from the kernel.
 */
#include "screen/terminal/ttymodes.h"

#include <sys/ioctl.h>

namespace kvstage {

termios selectormodes(const termios& found) {
  termios t = found;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  // Output is positioned by cursor addressing; a line feed stays one.
  t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  // A read waits for one byte, without a timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool onlcr(const termios& modes) {
  return (modes.c_oflag & OPOST) != 0 && (modes.c_oflag & ONLCR) != 0;
}

std::optional<WindowSize> windowsize(int fd) {
  winsize ws{};
  // The kernel reports an unknown size as zeros, so 0 by 80 counts as none.
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return std::nullopt;
  return WindowSize{ws.ws_row, ws.ws_col};
}

}  // namespace kvstage
