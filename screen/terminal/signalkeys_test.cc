/*
 * Runs keysignal over a table of modes built in memory, each a variation on one base setup, so no
 * terminal is needed.
 */
#include "screen/terminal/signalkeys.h"

#include <gtest/gtest.h>

#include <csignal>

namespace kvstage {
namespace {

termios signalling() {
  termios t{};
  t.c_lflag = ISIG | ICANON;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1c;
  t.c_cc[VSUSP] = 0x1a;
  return t;
}

TEST(SignalOfKeyTest, TheTerminalsOwnCharactersMakeItsSignals) {
  termios moved = signalling();
  moved.c_cc[VINTR] = 0x07;  // stty intr ^G
  termios disabled = signalling();
  // The slot now holds the disabled mark itself, so a byte equal to it must still give 0.
  disabled.c_cc[VSUSP] = _POSIX_VDISABLE;
  termios nosignals = signalling();
  // The characters stay assigned: 0x03 still equals the VINTR slot, and only the cleared ISIG bit
  // makes the result 0.
  nosignals.c_lflag = ICANON;
  const struct {
    const char* what;
    termios modes;
    uint8_t byte;
    int sig;
  } cases[] = {
      {"intr", signalling(), 0x03, SIGINT},
      {"quit", signalling(), 0x1c, SIGQUIT},
      {"susp", signalling(), 0x1a, SIGTSTP},
      {"another control character", signalling(), 0x0c, 0},
      {"intr moved: the new one", moved, 0x07, SIGINT},
      {"intr moved: the old one is a key", moved, 0x03, 0},
      {"susp turned off", disabled, 0x1a, 0},
      {"a byte that equals the disabled mark", disabled, _POSIX_VDISABLE, 0},
      {"signals off (stty -isig)", nosignals, 0x03, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(keysignal(c.modes, c.byte), c.sig) << c.what;
}

}  // namespace
}  // namespace kvstage
