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

// What the watch changed, to be put back.
struct Saved {
  int sig;
  struct sigaction action;
};
std::vector<Saved> saved;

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

void onsignal(int sig) {
  const int error = errno;
  if (sig == SIGTSTP) {
    suspendasked = 1;
  } else if (sig == SIGCONT) {
    continued = 1;
  } else if (sig != SIGWINCH) {
    if (laststop == 0) laststop = sig;
    // A hang-up comes more than once as a rule (the kernel, then the shell):
    // it does not ask twice.
    if (stopcount == 0 || sig != SIGHUP) stopcount = stopcount + 1;
  }
  const auto byte = static_cast<unsigned char>(sig);
  if (write(wakepipe[1], &byte, 1) < 0) {
    // The pipe is full: the loop wakes for the bytes already in it.
  }
  errno = error;
}

bool ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// Handles sig; with keepignored, one the caller ignores stays ignored.
void watch(int sig, bool keepignored) {
  Saved s{sig, {}};
  if (sigaction(sig, nullptr, &s.action) != 0) return;
  if (keepignored && ignored(s.action)) return;
  struct sigaction action {};
  action.sa_handler = onsignal;
  sigemptyset(&action.sa_mask);
  if (sigaction(sig, &action, nullptr) == 0) saved.push_back(s);
}

}  // namespace

bool watchsignals() {
  if (pipe2(wakepipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  laststop = 0;
  stopcount = 0;
  suspendasked = 0;
  continued = 0;
  for (const int sig : endingsignals()) watch(sig, true);
  watch(SIGTSTP, true);
  // Neither changes what the process does, ignored or not.
  watch(SIGCONT, false);
  watch(SIGWINCH, false);
  return true;
}

void unwatchsignals() {
  if (wakepipe[0] < 0) return;
  for (const Saved& s : saved) sigaction(s.sig, &s.action, nullptr);
  saved.clear();
  for (int& fd : wakepipe) {
    close(fd);
    fd = -1;
  }
}

int signalpipe() { return wakepipe[0]; }

bool takesignals() {
  unsigned char bytes[64];
  bool resized = false;
  ssize_t n = 0;
  while ((n = read(wakepipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) resized = resized || bytes[i] == SIGWINCH;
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
  struct sigaction own {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGTSTP, &fallback, &own);
  sigset_t tstp;
  sigset_t mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &mask);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTSTP, &own, nullptr);
}

int stopsignal() { return laststop; }

int stopsignals() { return stopcount; }

void stopwith(int sig) {
  if (laststop == 0) {
    laststop = sig;
    stopcount = 1;
  }
}

PipeErrors::PipeErrors() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved_);
}

PipeErrors::~PipeErrors() { sigaction(SIGPIPE, &saved_, nullptr); }

}  // namespace kvstage
