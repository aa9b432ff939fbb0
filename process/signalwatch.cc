#include "process/signalwatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

namespace kvstage {

namespace {

int wakepipe[2] = {-1, -1};
volatile sig_atomic_t laststop = 0;
volatile sig_atomic_t stopcount = 0;
volatile sig_atomic_t suspendasked = 0;
volatile sig_atomic_t continued = 0;
// The child that signals are passed on to, and what came while it ran.
volatile sig_atomic_t runningchild = 0;
volatile sig_atomic_t childasked = 0;
volatile sig_atomic_t childkey = 0;

// Every signal whose default action ends the process, but those that report
// a fault of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT):
// returning from a handler for a fault runs into it again.
std::vector<int> endingsignals() {
  std::vector<int> sigs = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGUSR1, SIGUSR2,
                           SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP};
#ifdef SIGSTKFLT
  sigs.push_back(SIGSTKFLT);
#endif
#ifdef SIGIO
  sigs.push_back(SIGIO);
#endif
#ifdef SIGPWR
  sigs.push_back(SIGPWR);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
  return sigs;
}

// The signals set up, and those of them whose handler is in place.
std::vector<int> watched;
sigset_t handled;

// What a signal that would end this process becomes for the child: one it
// would not know to end by is asked as SIGTERM.
int passedas(int sig) { return sig == SIGHUP ? SIGHUP : SIGTERM; }

// A signal that would end this process, while a child runs. SIGINT and
// SIGQUIT are the terminal's keys, which reach the child themselves: they
// are not passed on, and count only where the terminal sent them. The
// others are passed on.
void passon(int sig, bool fromterminal) {
  if (sig == SIGINT || sig == SIGQUIT) {
    if (fromterminal && childkey == 0) childkey = sig;
    return;
  }
  if (childasked == 0) childasked = sig;
  kill(static_cast<pid_t>(runningchild), passedas(sig));
}

void onsignal(int sig, siginfo_t* info, void* /*context*/) {
  const int error = errno;
  // The terminal's keys come from the kernel; kill and raise name a sender.
  const bool fromterminal = info != nullptr && info->si_code == SI_KERNEL;
  if (sig == SIGTSTP) {
    if (runningchild == 0) {
      suspendasked = 1;
    } else if (!fromterminal) {
      kill(static_cast<pid_t>(runningchild), SIGTSTP);
    }
  } else if (sig == SIGCONT) {
    // A child's stop is answered where it is waited for.
    if (runningchild == 0) continued = 1;
  } else if (sig != SIGWINCH) {
    if (runningchild != 0) {
      passon(sig, fromterminal);
    } else {
      if (laststop == 0) laststop = sig;
      // A hang-up comes more than once as a rule (the kernel, then the
      // shell): it does not ask twice.
      if (stopcount == 0 || sig != SIGHUP) stopcount = stopcount + 1;
    }
  }
  const auto byte = static_cast<unsigned char>(sig);
  if (write(wakepipe[1], &byte, 1) < 0) {
    // The pipe is full: the loop wakes for the bytes already in it.
  }
  errno = error;
}

// Handles sig; with keepignored, one the caller ignores stays ignored.
void watch(int sig, bool keepignored) {
  const Disposition own{SIG_DFL, onsignal};
  const Disposition before = setdisposition(sig, own);
  watched.push_back(sig);
  if (keepignored && before.ignores()) {
    setdisposition(sig, before);
    return;
  }
  sigaddset(&handled, sig);
}

}  // namespace

bool watchsignals() {
  if (wakepipe[0] >= 0) return true;
  if (pipe2(wakepipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  laststop = 0;
  stopcount = 0;
  suspendasked = 0;
  continued = 0;
  sigemptyset(&handled);
  for (const int sig : endingsignals()) watch(sig, true);
  watch(SIGTSTP, true);
  // Neither changes what the process does, ignored or not.
  watch(SIGCONT, false);
  watch(SIGWINCH, false);
  return true;
}

void unwatchsignals() {
  if (wakepipe[0] < 0) return;
  // Back as found: ignored where it was, else the default.
  for (const int sig : watched) setdisposition(sig, foundignored(sig) ? kIgnore : kDefault);
  watched.clear();
  sigemptyset(&handled);
  for (int& fd : wakepipe) {
    close(fd);
    fd = -1;
  }
}

int signalpipe() { return wakepipe[0]; }

void passto(pid_t child) {
  runningchild = child;
  if (child == 0) return;
  childasked = 0;
  childkey = 0;
  // A stop asked before: the grid's Ctrl-C too, which the child never saw.
  if (laststop != 0) {
    childasked = laststop;
    kill(child, passedas(laststop));
  }
}

ChildSignals childsignals() { return ChildSignals{childasked, childkey}; }

sigset_t watchedsignals() {
  sigset_t set = handled;
  return set;
}

int takesignals() {
  unsigned char bytes[64];
  int resized = 0;
  ssize_t n = 0;
  while ((n = read(wakepipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) resized += bytes[i] == SIGWINCH ? 1 : 0;
  }
  return resized;
}

bool takesuspend() {
  const bool asked = suspendasked != 0;
  suspendasked = 0;
  return asked;
}

bool takecontinued() {
  const bool was = continued != 0;
  continued = 0;
  return was;
}

void stopself() {
  const DispositionFor fallback(SIGTSTP, kDefault);
  sigset_t tstp;
  sigset_t mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &mask);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void stoplike(int stopsig) {
  if (stopsig == SIGSTOP) {
    raise(SIGSTOP);
  } else {
    stopself();
  }
}

int stopsignal() { return laststop; }

int stopsignals() { return stopcount; }

void stopwith(int sig) {
  if (laststop == 0) {
    laststop = sig;
    stopcount = 1;
  }
}

PipeErrors::PipeErrors() : ignored_(SIGPIPE, kIgnore) {}

PipeErrors::~PipeErrors() = default;

}  // namespace kvstage
