#include "screen/terminal/ttymodes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace kvstage {
namespace {

// VMIN 0 and VTIME 5 differ on purpose from the 1 and 0 expected later: a selectormodes that left
// them alone would fail.
termios cooked() {
  termios t{};
  t.c_iflag = ICRNL | IXON | IXOFF | BRKINT | IMAXBEL | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = 0x1c;
  t.c_cc[VSUSP] = 0x1a;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 5;
  return t;
}

TEST(SelectorModesTest, KeysArriveWholeAndTheTerminalsSignalsStay) {
  struct Flag {
    const char* name;
    // A pointer to member lets one table cover the input, output, control and local flags.
    tcflag_t termios::*field;
    tcflag_t bit;
    bool kept;
  };
  const Flag flags[] = {
      {"ISIG", &termios::c_lflag, ISIG, true},      {"ICANON", &termios::c_lflag, ICANON, false},
      {"ECHO", &termios::c_lflag, ECHO, false},     {"ECHONL", &termios::c_lflag, ECHONL, false},
      {"IEXTEN", &termios::c_lflag, IEXTEN, false}, {"IXON", &termios::c_iflag, IXON, false},
      {"ICRNL", &termios::c_iflag, ICRNL, false},   {"INLCR", &termios::c_iflag, INLCR, false},
      {"IGNCR", &termios::c_iflag, IGNCR, false},   {"ISTRIP", &termios::c_iflag, ISTRIP, false},
      {"BRKINT", &termios::c_iflag, BRKINT, false}, {"PARMRK", &termios::c_iflag, PARMRK, false},
      {"ONLCR", &termios::c_oflag, ONLCR, false},   {"OPOST", &termios::c_oflag, OPOST, true},
      {"IUTF8", &termios::c_iflag, IUTF8, true},    {"CS8", &termios::c_cflag, CS8, true},
  };
  for (const Flag& f : flags) {
    termios found = cooked();
    // The bit is set first because cooked() lacks some of them, such as ECHONL and PARMRK; without
    // this a cleared result would prove nothing.
    found.*f.field |= f.bit;
    EXPECT_EQ((selectormodes(found).*f.field & f.bit) != 0, f.kept) << f.name;
  }
  const termios modes = selectormodes(cooked());
  EXPECT_EQ(modes.c_cc[VMIN], 1);
  EXPECT_EQ(modes.c_cc[VTIME], 0);
  EXPECT_EQ(modes.c_cc[VINTR], 3) << "the user's own signal characters";
  EXPECT_EQ(modes.c_cc[VQUIT], 0x1c);
  EXPECT_EQ(modes.c_cc[VSUSP], 0x1a);
}

TEST(SelectorModesTest, SignalsTheUserTurnedOffStayOff) {
  termios found = cooked();
  found.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  EXPECT_EQ(selectormodes(found).c_lflag & ISIG, 0U);
}

TEST(LineFeedReturnsTest, OnlyPostProcessingWithOnlcrReturns) {
  // ONLCR works only as part of output processing, so without OPOST it returns nothing.
  const struct {
    tcflag_t oflag;
    bool returns;
  } cases[] = {{OPOST | ONLCR, true}, {ONLCR, false}, {OPOST, false}, {0, false}};
  for (const auto& c : cases) {
    termios modes = cooked();
    modes.c_oflag = c.oflag;
    EXPECT_EQ(onlcr(modes), c.returns) << c.oflag;
  }
  // selectormodes keeps OPOST but clears ONLCR, so the second half of the test in onlcr fails.
  EXPECT_FALSE(onlcr(selectormodes(cooked()))) << "the selector's own modes";
}

TEST(WindowSizeTest, IsWhatTheKernelKeepsAndNoneForAnUnknownSize) {
  // The size is set and read on the master side, so the other side is never opened. O_NOCTTY keeps
  // it from becoming the controlling terminal.
  const int pty = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  const struct {
    unsigned short rows;
    unsigned short cols;
    bool known;
  } cases[] = {{30, 90, true}, {1, 1, true}, {0, 80, false}, {25, 0, false}};
  for (const auto& c : cases) {
    winsize ws{};
    ws.ws_row = c.rows;
    ws.ws_col = c.cols;
    ASSERT_EQ(ioctl(pty, TIOCSWINSZ, &ws), 0);
    const std::optional<WindowSize> size = windowsize(pty);
    ASSERT_EQ(size.has_value(), c.known) << c.rows << "x" << c.cols;
    if (size) {
      EXPECT_EQ(size->rows, c.rows);
      EXPECT_EQ(size->cols, c.cols);
    }
  }
  close(pty);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Here the ioctl itself fails, unlike the 0 by 80 case, where it succeeds and the zero is turned
  // down.
  EXPECT_FALSE(windowsize(fds[0]).has_value()) << "a pipe has no size";
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace kvstage
