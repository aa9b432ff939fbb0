// The process's signal dispositions, kept in one table: each signal's as the
// process found it, read in the same call that first changes it, and what it
// is now. Every change to a disposition goes through here, so that an exec
// can put back exactly those that differ from what was found, and no call is
// made for the others.
#pragma once

#include <csignal>

namespace kvstage {

// A disposition: SIG_DFL, SIG_IGN or a handler that takes the signal's
// information.
struct Disposition {
  void (*plain)(int) = SIG_DFL;                       // SIG_DFL or SIG_IGN, where no handler
  void (*handler)(int, siginfo_t*, void*) = nullptr;  // takes precedence where set

  bool ignores() const { return handler == nullptr && plain == SIG_IGN; }
  bool operator==(const Disposition&) const = default;
};

inline const Disposition kDefault{};
inline const Disposition kIgnore{SIG_IGN, nullptr};

// Sets sig's disposition, with every signal blocked while a handler runs but
// none restarted; returns the one it replaces. One system call, none where
// it is already so.
Disposition setdisposition(int sig, const Disposition& to);

// Whether sig was ignored when the process first came here; false for a
// signal never changed that is not ignored now.
bool foundignored(int sig);

// Before an exec, which resets every handled signal to its default itself:
// ignores again each signal that was found ignored, and resets each one
// ignored now that was not, with no call for the others.
void dispositionsforexec();

// Changes the signal mask as sigprocmask(how, set, before) does, keeping
// the mask found at the first change.
void setmask(int how, const sigset_t& set, sigset_t* before = nullptr);

// Before an exec: puts the mask found back, where it differs now.
void maskforexec();

// While one lives, sig has the disposition given; then the one before.
class DispositionFor {
 public:
  DispositionFor(int sig, const Disposition& to) : sig_(sig), before_(setdisposition(sig, to)) {}
  ~DispositionFor() { setdisposition(sig_, before_); }
  DispositionFor(const DispositionFor&) = delete;
  DispositionFor& operator=(const DispositionFor&) = delete;

 private:
  int sig_;
  Disposition before_;
};

}  // namespace kvstage
