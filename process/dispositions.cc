#include "process/dispositions.h"

#include <array>

namespace kvstage {

namespace {

struct Entry {
  bool known = false;  // changed once: `found` and `now` hold
  Disposition found;
  Disposition now;
};

// By signal number. Plain data: safe to read in a handler and in a child
// between fork and exec.
std::array<Entry, NSIG> table;

struct Mask {
  bool known = false;
  sigset_t found;
  sigset_t now;
};
Mask mask;

bool sameset(const sigset_t& a, const sigset_t& b) {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&a, sig) != sigismember(&b, sig)) return false;
  }
  return true;
}

bool valid(int sig) { return sig > 0 && sig < NSIG && sig != SIGKILL && sig != SIGSTOP; }

Disposition fromaction(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) != 0) return Disposition{SIG_DFL, action.sa_sigaction};
  return Disposition{action.sa_handler, nullptr};
}

struct sigaction toaction(const Disposition& d) {
  struct sigaction action {};
  if (d.handler != nullptr) {
    action.sa_sigaction = d.handler;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
  } else {
    action.sa_handler = d.plain;
    sigemptyset(&action.sa_mask);
  }
  return action;
}

}  // namespace

Disposition setdisposition(int sig, const Disposition& to) {
  if (!valid(sig)) return kDefault;
  Entry& e = table[static_cast<size_t>(sig)];
  if (e.known && e.now == to) return to;
  const struct sigaction action = toaction(to);
  struct sigaction before {};
  if (sigaction(sig, &action, e.known ? nullptr : &before) != 0) return e.known ? e.now : kDefault;
  if (!e.known) {
    e.found = fromaction(before);
    e.now = e.found;
    e.known = true;
  }
  const Disposition was = e.now;
  e.now = to;
  return was;
}

bool foundignored(int sig) {
  if (!valid(sig)) return false;
  const Entry& e = table[static_cast<size_t>(sig)];
  if (e.known) return e.found.ignores();
  struct sigaction now {};
  return sigaction(sig, nullptr, &now) == 0 && fromaction(now).ignores();
}

void dispositionsforexec() {
  for (int sig = 1; sig < NSIG; ++sig) {
    const Entry& e = table[static_cast<size_t>(sig)];
    if (!e.known || e.now.ignores() == e.found.ignores()) continue;
    setdisposition(sig, e.found.ignores() ? kIgnore : kDefault);
  }
}

void setmask(int how, const sigset_t& set, sigset_t* before) {
  sigset_t old;
  if (sigprocmask(how, &set, &old) != 0) return;
  if (!mask.known) {
    mask.found = old;
    mask.known = true;
  }
  if (before != nullptr) *before = old;
  sigset_t now = old;
  if (how == SIG_SETMASK) {
    now = set;
  } else {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&set, sig) != 1) continue;
      if (how == SIG_BLOCK) {
        sigaddset(&now, sig);
      } else {
        sigdelset(&now, sig);
      }
    }
  }
  mask.now = now;
}

void maskforexec() {
  if (mask.known && !sameset(mask.now, mask.found)) setmask(SIG_SETMASK, mask.found);
}

}  // namespace kvstage
