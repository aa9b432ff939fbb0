/*
 * Raises real signals in the test process and checks the pipe, the recorded stop and the handlers.
 * Each test must end with unwatchsignals, or its handlers would stay installed for the next.
 */
#include "screen/console/signalwatch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

namespace kvstage {
namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A timeout of 0 makes this a look, not a wait.
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

struct sigaction handlerof(int sig) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now;
}

TEST(SignalWatchTest, StopSignalsWakeTheLoopAndTheFirstOneCounts) {
  ASSERT_TRUE(watchsignals());
  EXPECT_EQ(stopsignal(), 0);
  EXPECT_FALSE(readable(signalpipe()));
  // raise returns only after the handler has run, so the pipe can be checked at once.
  raise(SIGWINCH);
  EXPECT_TRUE(readable(signalpipe()));
  EXPECT_TRUE(takesignals()) << "a resize";
  EXPECT_FALSE(readable(signalpipe())) << "taken";
  EXPECT_EQ(stopsignal(), 0) << "a resize is no stop";
  raise(SIGQUIT);
  raise(SIGTERM);
  EXPECT_TRUE(readable(signalpipe()));
  EXPECT_FALSE(takesignals());
  EXPECT_EQ(stopsignal(), SIGQUIT);
  stopwith(SIGHUP);
  EXPECT_EQ(stopsignal(), SIGQUIT);
  unwatchsignals();
}

TEST(SignalWatchTest, TheCallersHandlersComeBackAndIgnoredSignalsStayIgnored) {
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGINT, SIG_DFL);
  ASSERT_TRUE(watchsignals());
  EXPECT_EQ(handlerof(SIGHUP).sa_handler, SIG_IGN);
  EXPECT_NE(handlerof(SIGINT).sa_handler, SIG_DFL);
  raise(SIGHUP);
  EXPECT_EQ(stopsignal(), 0) << "ignored, as the caller wants";
  unwatchsignals();
  EXPECT_EQ(handlerof(SIGHUP).sa_handler, SIG_IGN);
  EXPECT_EQ(handlerof(SIGINT).sa_handler, SIG_DFL);
  EXPECT_EQ(handlerof(SIGTERM).sa_handler, SIG_DFL);
  // SIGHUP was set to ignored above, and unwatchsignals restores just that, so the default is put
  // back here.
  std::signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace kvstage
