/*
 * Checks both directions of job control: which signal a typed byte stands for under given terminal
 * modes, and which news a set of raised signals gives. The first needs no terminal, as the modes
 * are built by hand; the second raises real signals in the test process.
 */
#include "process/jobcontrol.h"

#include <gtest/gtest.h>

#include <csignal>

#include "process/signalwatch.h"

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
  disabled.c_cc[VSUSP] = _POSIX_VDISABLE;
  termios nosignals = signalling();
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

TEST(SignalNewsTest, SaysWhatTheSignalsAskForTheMostPressingFirst) {
  const struct {
    const char* what;
    std::initializer_list<int> raised;
    SignalNews news;
  } cases[] = {
      {"nothing", {}, SignalNews::none},
      {"a resize", {SIGWINCH}, SignalNews::resized},
      {"continued from outside", {SIGCONT}, SignalNews::continued},
      {"continued after a resize", {SIGWINCH, SIGCONT}, SignalNews::continued},
      {"Ctrl-Z", {SIGTSTP}, SignalNews::suspend},
      {"Ctrl-Z among the others", {SIGWINCH, SIGTSTP, SIGCONT}, SignalNews::suspend},
      {"a stop before all", {SIGTSTP, SIGTERM, SIGWINCH}, SignalNews::stop},
  };
  for (const auto& c : cases) {
    // Must come before the raises, since an unwatched SIGTERM would end the test process. Watching
    // anew for each case also keeps one case's signals out of the next.
    ASSERT_TRUE(watchsignals());
    // raise returns after the handler has run, so takenews finds each signal already noted.
    for (const int sig : c.raised) raise(sig);
    EXPECT_EQ(takenews(), c.news) << c.what;
    unwatchsignals();
  }
}

TEST(SignalNewsTest, EachSignalIsTakenOnce) {
  ASSERT_TRUE(watchsignals());
  raise(SIGTSTP);
  raise(SIGCONT);
  // One call gives one answer. The SIGCONT that it passes over stays waiting and is the next
  // call's news.
  EXPECT_EQ(takenews(), SignalNews::suspend);
  EXPECT_EQ(takenews(), SignalNews::continued) << "still waiting";
  EXPECT_EQ(takenews(), SignalNews::none);
  unwatchsignals();
}

}  // namespace
}  // namespace kvstage
