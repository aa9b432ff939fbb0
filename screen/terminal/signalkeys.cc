/*
 * Reads the tty's modes afresh for each key, lets keysignal pick the signal from them, then
 * delivers it.
 */
#include "screen/terminal/signalkeys.h"

#include <unistd.h>

#include <csignal>

namespace kvstage {

int keysignal(const termios& modes, uint8_t byte) {
  if ((modes.c_lflag & ISIG) == 0) return 0;
  static constexpr struct {
    int index;
    int sig;
  } kSignalKeys[] = {{VINTR, SIGINT}, {VQUIT, SIGQUIT}, {VSUSP, SIGTSTP}};
  for (const auto& k : kSignalKeys) {
    if (modes.c_cc[k.index] != _POSIX_VDISABLE && modes.c_cc[k.index] == byte) return k.sig;
  }
  return 0;
}

bool raisekey(int fd, uint8_t byte) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) return false;
  const int sig = keysignal(modes, byte);
  if (sig == 0) return false;
  const pid_t group = tcgetpgrp(fd);
  // tcgetpgrp gives -1 on failure, and negating that would aim kill at process 1, so raise takes
  // over.
  if (group <= 0 || kill(-group, sig) != 0) raise(sig);
  return true;
}

}  // namespace kvstage
