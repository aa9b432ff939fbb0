#include "process/signalwatch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

namespace kvstage {
namespace {

// A child that waits to be ended by a signal, with the default dispositions,
// made as the launcher makes one: the watched signals wait until the child
// is known.
pid_t waitingchild() {
  sigset_t before;
  const sigset_t watched = watchedsignals();
  sigprocmask(SIG_BLOCK, &watched, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    unwatchsignals();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    for (;;) pause();
  }
  passto(pid);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return pid;
}

// A timeout of 0 makes poll answer at once, so an empty pipe gives false instead of blocking the
// test.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// With a null new action sigaction changes nothing and only reports the current one.
struct sigaction handlerof(int sig) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now;
}

TEST(SignalWatchTest, StopSignalsWakeTheLoopAndTheFirstOneCounts) {
  ASSERT_TRUE(watchsignals());
  EXPECT_EQ(stopsignal(), 0);
  EXPECT_FALSE(readable(signalpipe()));
  raise(SIGWINCH);
  EXPECT_TRUE(readable(signalpipe()));
  EXPECT_EQ(takesignals(), 1) << "a resize";
  EXPECT_FALSE(readable(signalpipe())) << "taken";
  EXPECT_EQ(stopsignal(), 0) << "a resize is no stop";
  raise(SIGQUIT);
  raise(SIGTERM);
  EXPECT_TRUE(readable(signalpipe()));
  EXPECT_EQ(takesignals(), 0);
  EXPECT_EQ(stopsignal(), SIGQUIT);
  stopwith(SIGHUP);
  EXPECT_EQ(stopsignal(), SIGQUIT);
  unwatchsignals();
}

// A second stop asks that the run end at once; hang-ups, which come more
// than once by themselves, count once.
TEST(SignalWatchTest, CountsTheStopsAndAHangupOnce) {
  // Hang-up then TERM gives 2: SIGHUP counts because the count is still 0, and SIGTERM always adds
  // one. A second SIGHUP finds the count at 1 and adds nothing, and stopwith does nothing once a
  // stop is recorded.
  const struct {
    const char* what;
    std::vector<int> events;  // signals raised; 0: a hang-up seen on the terminal
    int stops;
  } cases[] = {
      {"none", {}, 0},
      {"a resize", {SIGWINCH}, 0},
      {"one Ctrl-C", {SIGINT}, 1},
      {"Ctrl-C twice", {SIGINT, SIGINT}, 2},
      {"INT then TERM", {SIGINT, SIGTERM}, 2},
      {"a hang-up twice, and seen", {SIGHUP, SIGHUP, 0}, 1},
      {"a hang-up, then TERM", {SIGHUP, SIGTERM}, 2},
      {"a hang-up seen, then TERM", {0, SIGTERM}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from zero because watchsignals clears the first signal and the count.
    ASSERT_TRUE(watchsignals());
    for (const int sig : c.events) {
      if (sig == 0) {
        stopwith(SIGHUP);
      } else {
        raise(sig);
      }
    }
    EXPECT_EQ(stopsignals(), c.stops);
    unwatchsignals();
  }
}

TEST(SignalWatchTest, TheCallersHandlersComeBackAndIgnoredSignalsStayIgnored) {
  // Set before the watch starts, since watchsignals looks at the disposition it finds to decide
  // whether to leave a signal ignored.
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
  std::signal(SIGHUP, SIG_DFL);
}

// Every signal that would end the process ends the run instead, with its
// own number; the first one counts.
TEST(SignalWatchTest, EverySignalThatWouldEndTheProcessIsAStop) {
  const int sigs[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGUSR1,
                      SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                      SIGSYS,  SIGTRAP, SIGIO,   SIGPWR,  SIGRTMIN,  SIGRTMAX};
  for (const int sig : sigs) {
    ASSERT_TRUE(watchsignals());
    raise(sig);
    EXPECT_TRUE(readable(signalpipe())) << sig;
    EXPECT_EQ(stopsignal(), sig);
    // This is a second stop, so it must not replace the number already recorded; when sig is
    // SIGTERM itself the check holds either way.
    raise(SIGTERM);
    EXPECT_EQ(stopsignal(), sig) << "the first one counts";
    EXPECT_FALSE(takesuspend()) << sig;
    unwatchsignals();
    EXPECT_EQ(handlerof(sig).sa_handler, SIG_DFL) << sig;
  }
}

TEST(SignalWatchTest, SuspendAndContinueAreNoStops) {
  ASSERT_TRUE(watchsignals());
  EXPECT_FALSE(takesuspend());
  EXPECT_FALSE(takecontinued());
  raise(SIGTSTP);
  EXPECT_TRUE(readable(signalpipe()));
  EXPECT_TRUE(takesuspend());
  EXPECT_FALSE(takesuspend()) << "taken once";
  raise(SIGCONT);
  EXPECT_TRUE(takecontinued());
  EXPECT_FALSE(takecontinued()) << "taken once";
  EXPECT_EQ(takesignals(), 0) << "no resize";
  EXPECT_EQ(stopsignal(), 0);
  unwatchsignals();
  EXPECT_EQ(handlerof(SIGTSTP).sa_handler, SIG_DFL);
}

// A child in a process group of its own, whose parent (this test) is in the
// same session, as a job-control shell starts a job; or in a session of its
// own, where nobody could continue it.
pid_t suspendedchild(bool newsession) {
  // The parent gets the child's pid, or -1 on failure, which the callers check. The child never
  // returns from here: it leaves through _exit, which skips the exit handlers and the flushing of
  // output buffers copied from the parent.
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (newsession ? setsid() < 0 : setpgid(0, 0) != 0) _exit(2);
  if (!watchsignals()) _exit(3);
  stopself();
  // Continued: the watch is in place again.
  raise(SIGTSTP);
  // The exit code tells the parent which step failed: 2 for the group or session, 3 for the watch,
  // 4 for a suspend not noticed or a stop recorded by mistake.
  _exit(takesuspend() && stopsignal() == 0 ? 0 : 4);
}

TEST(SignalWatchTest, StopForJobControlStopsUntilContinued) {
  const pid_t pid = suspendedchild(false);
  ASSERT_GT(pid, 0);
  int status = 0;
  // WUNTRACED makes waitpid report a stopped child too; without it the call would wait for an exit
  // that cannot come before the SIGCONT below.
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "not stopped";
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SignalWatchTest, StopForJobControlReturnsWhereNobodyCouldContinue) {
  const pid_t pid = suspendedchild(true);
  ASSERT_GT(pid, 0);
  int status = 0;
  // Here WUNTRACED keeps a child that does stop from hanging the test: it would be reported as
  // stopped and fail the check below.
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// While a child runs, what would end the process is passed on to it: SIGHUP
// as it is, the others as SIGTERM; SIGINT and SIGQUIT are the terminal's
// keys, which reach the child themselves, and count only where the terminal
// sent them (raise is no terminal).
TEST(SignalWatchTest, WhileAChildRunsTheEndingSignalsArePassedOn) {
  const struct {
    int sig;
    int childgot;  // 0: nothing
    int asked;
  } cases[] = {{SIGTERM, SIGTERM, SIGTERM},
               {SIGHUP, SIGHUP, SIGHUP},
               {SIGUSR1, SIGTERM, SIGUSR1},
               {SIGPIPE, SIGTERM, SIGPIPE},
               {SIGRTMIN, SIGTERM, SIGRTMIN},
               {SIGINT, 0, 0},
               {SIGQUIT, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    ASSERT_TRUE(watchsignals());
    const pid_t child = waitingchild();
    raise(c.sig);
    EXPECT_EQ(stopsignal(), 0) << "no stop of the grid's";
    if (c.childgot == 0) kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    passto(0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.childgot == 0 ? SIGKILL : c.childgot);
    EXPECT_EQ(childsignals().asked, c.asked);
    EXPECT_EQ(childsignals().key, 0);
    unwatchsignals();
  }
}

// A stop that came before the child was known is passed on once it is.
TEST(SignalWatchTest, AStopAskedBeforeTheChildIsPassedOnToIt) {
  ASSERT_TRUE(watchsignals());
  raise(SIGUSR2);
  const pid_t child = waitingchild();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  passto(0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(childsignals().asked, SIGUSR2);
  unwatchsignals();
}

TEST(SignalWatchTest, PipeErrorsMakeABrokenPipeAnErrorForAWhile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the only read end closed, a write to the pipe raises SIGPIPE, or fails with EPIPE when
  // that signal is ignored.
  close(fds[0]);
  std::signal(SIGPIPE, SIG_DFL);
  {
    // The inner block ends this object's life before the check that the default action is back.
    const PipeErrors told;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
  }
  EXPECT_EQ(handlerof(SIGPIPE).sa_handler, SIG_DFL) << "put back";
  close(fds[1]);
}

}  // namespace
}  // namespace kvstage
