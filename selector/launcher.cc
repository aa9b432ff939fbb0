#include "selector/launcher.h"

#include <unistd.h>

#include <cerrno>

namespace kvstage {

namespace {

bool isignored(int sig) {
  struct sigaction now {};
  return sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
         now.sa_handler == SIG_IGN;
}

}  // namespace

ExecLauncher::ExecLauncher() {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) environment_.emplace_back(*e);
  sigprocmask(SIG_SETMASK, nullptr, &mask_);
  ignored_.resize(NSIG);
  for (int sig = 1; sig < NSIG; ++sig) ignored_[sig] = isignored(sig);
}

int ExecLauncher::replace(const char* program, char* const argv[]) {
  // Handlers are reset by the exec itself; only an ignored signal would carry
  // over, so put back exactly the ones that were ignored at the start.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || isignored(sig) == ignored_[sig]) continue;
    struct sigaction action {};
    action.sa_handler = ignored_[sig] ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  sigprocmask(SIG_SETMASK, &mask_, nullptr);

  std::vector<char*> envp;
  envp.reserve(environment_.size() + 1);
  for (std::string& e : environment_) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A name without a slash would still be taken from the current directory by
  // execve; the "./" only says so plainly.
  const std::string path = std::string("./") + program;
  execve(path.c_str(), argv, envp.data());
  return errno;
}

}  // namespace kvstage
