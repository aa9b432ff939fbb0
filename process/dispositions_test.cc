#include "process/dispositions.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace kvstage {
namespace {

void noted(int /*sig*/, siginfo_t* /*info*/, void* /*context*/) {}

struct sigaction actionof(int sig) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now;
}

TEST(DispositionsTest, KeepWhatWasFoundAndGiveBackWhatWasBefore) {
  std::signal(SIGUSR1, SIG_IGN);  // before the table knew it: found so
  const Disposition own{SIG_DFL, noted};
  EXPECT_TRUE(setdisposition(SIGUSR1, own).ignores()) << "the one replaced";
  EXPECT_TRUE(foundignored(SIGUSR1));
  const struct sigaction set = actionof(SIGUSR1);
  EXPECT_EQ(set.sa_sigaction, noted);
  EXPECT_NE(set.sa_flags & SA_SIGINFO, 0) << "the handler takes the signal's information";
  EXPECT_EQ(set.sa_flags & SA_RESTART, 0) << "no call is restarted";
  for (const int other : {SIGINT, SIGTERM, SIGCHLD, SIGWINCH}) {
    EXPECT_EQ(sigismember(&set.sa_mask, other), 1) << "blocked while the handler runs: " << other;
  }
  {
    const DispositionFor ignored(SIGUSR1, kIgnore);
    EXPECT_EQ(actionof(SIGUSR1).sa_handler, SIG_IGN);
  }
  EXPECT_EQ(actionof(SIGUSR1).sa_sigaction, noted) << "put back";
  EXPECT_TRUE(foundignored(SIGUSR1)) << "found stays found";
  EXPECT_FALSE(foundignored(SIGUSR2));
}

// An exec resets handlers itself; only whether a signal is ignored carries
// over, and that is put back as found. The mask too.
TEST(DispositionsTest, AnExecGetsWhatWasIgnoredAndBlockedAsFound) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGUSR1, SIG_IGN);
    setdisposition(SIGUSR1, Disposition{SIG_DFL, noted});
    setdisposition(SIGUSR2, kIgnore);
    setdisposition(SIGTERM, Disposition{SIG_DFL, noted});
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    setmask(SIG_BLOCK, term);
    dispositionsforexec();
    maskforexec();
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    const bool right = actionof(SIGUSR1).sa_handler == SIG_IGN &&
                       actionof(SIGUSR2).sa_handler == SIG_DFL &&
                       actionof(SIGTERM).sa_sigaction == noted && sigismember(&now, SIGTERM) == 0;
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kvstage
