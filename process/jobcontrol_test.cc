#include "process/jobcontrol.h"

#include <gtest/gtest.h>

#include <csignal>

#include "process/signalwatch.h"

namespace kvstage {
namespace {

TEST(SignalNewsTest, SaysWhatTheSignalsAskForTheMostPressingFirst) {
  const struct {
    const char* what;
    std::initializer_list<int> raised;
    SignalNews news;
  } cases[] = {
      {"nothing", {}, SignalNews::none},
      {"a resize", {SIGWINCH}, SignalNews::resized},
      {"two resizes", {SIGWINCH, SIGWINCH}, SignalNews::resizedagain},
      {"continued from outside", {SIGCONT}, SignalNews::continued},
      {"continued after a resize", {SIGWINCH, SIGCONT}, SignalNews::continued},
      {"Ctrl-Z", {SIGTSTP}, SignalNews::suspend},
      {"Ctrl-Z among the others", {SIGWINCH, SIGTSTP, SIGCONT}, SignalNews::suspend},
      {"a stop before all", {SIGTSTP, SIGTERM, SIGWINCH}, SignalNews::stop},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(watchsignals());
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
