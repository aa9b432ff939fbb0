#include "selector/launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kvstage {

namespace {

bool isignored(int sig) {
  struct sigaction now {};
  return sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
         now.sa_handler == SIG_IGN;
}

// The search path where PATH is not set, as the C library's own exec*p use.
std::string defaultpath() {
  const size_t n = confstr(_CS_PATH, nullptr, 0);
  std::string path(n, '\0');
  if (n > 0) confstr(_CS_PATH, path.data(), n);
  path.resize(path.empty() ? 0 : path.size() - 1);
  return path;
}

// Failures that say only that no program is at this place of the search path.
bool notthere(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

ExecLauncher::ExecLauncher() {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) environment_.emplace_back(*e);
  sigprocmask(SIG_SETMASK, nullptr, &mask_);
  ignored_.resize(NSIG);
  for (int sig = 1; sig < NSIG; ++sig) ignored_[sig] = isignored(sig);
}

ProgramKind ExecLauncher::kindof(const std::string& program) {
  const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return ProgramKind::native;
  struct stat st {};
  ProgramKind kind = ProgramKind::native;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    kind = programkind(static_cast<uint64_t>(st.st_size), [fd](uint64_t offset, size_t count) {
      std::string bytes(count, '\0');
      const ssize_t n = pread(fd, bytes.data(), count, static_cast<off_t>(offset));
      bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
      return bytes;
    });
  }
  close(fd);
  return kind;
}

const char* ExecLauncher::variable(const char* name) const {
  const std::string_view wanted(name);
  for (const std::string& e : environment_) {
    if (e.size() > wanted.size() && e.starts_with(wanted) && e[wanted.size()] == '=') {
      return e.c_str() + wanted.size() + 1;
    }
  }
  return nullptr;
}

std::string ExecLauncher::emulator() const {
  const char* named = variable("KVSTAGE_DOSBOX");
  return named != nullptr && *named != '\0' ? named : "dosbox";
}

int ExecLauncher::exec(const char* path, char* const argv[]) {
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
  execve(path, argv, envp.data());
  return errno;
}

int ExecLauncher::replace(const char* program, char* const argv[]) {
  // A name without a slash would still be taken from the current directory by
  // execve; the "./" only says so plainly.
  const std::string path = std::string("./") + program;
  return exec(path.c_str(), argv);
}

SearchFailure ExecLauncher::replacesearched(const char* name, char* const argv[]) {
  // execve's ENOENT also comes from a program whose interpreter is missing:
  // only a file that is not there at all counts as not found.
  const auto failure = [](const std::string& path, int error) {
    struct stat st {};
    return SearchFailure{error, !notthere(error) || stat(path.c_str(), &st) == 0};
  };
  if (*name == '\0') return {ENOENT, false};
  if (std::strchr(name, '/') != nullptr) return failure(name, exec(name, argv));
  const char* given = variable("PATH");
  const std::string search = given != nullptr ? given : defaultpath();
  // As the C library's exec*p search: an empty entry is the current
  // directory, and a program found but refused for its permissions is
  // reported only when no later entry holds one that starts.
  SearchFailure denied{};
  size_t from = 0;
  for (;;) {
    const size_t colon = search.find(':', from);
    const std::string dir = search.substr(from, colon - from);
    const std::string path = dir.empty() ? name : dir + "/" + name;
    const SearchFailure f = failure(path, exec(path.c_str(), argv));
    if (f.error == EACCES) {
      denied = f;
    } else if (f.exists || !notthere(f.error)) {
      return f;
    }
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return denied.error != 0 ? denied : SearchFailure{ENOENT, false};
}

}  // namespace kvstage
