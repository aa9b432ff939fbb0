#include "process/launcher.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include "process/dispositions.h"
#include "process/signalwatch.h"
#include "system/descriptor.h"
#include "system/eintr.h"
#include "system/fileio.h"

namespace kvstage {

namespace {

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

// The file for a child's output: `output` replaced, else /dev/null.
int openoutput(const char* output, bool& kept) {
  const int fd =
      open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
  kept = fd >= 0;
  return fd >= 0 ? fd : open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY);
}

// Why the child could not start, where it said so before the report's end.
bool readreport(int fd, Failure& failed) {
  std::string bytes;
  if (readall(fd, sizeof failed, sizeof failed, bytes) || bytes.size() != sizeof failed) {
    return false;
  }
  std::memcpy(&failed, bytes.data(), sizeof failed);
  return true;
}

// Where the child stopped, this process stops as a job of the shell does,
// and once continued it continues the child (which a shell's fg continues
// too, but not a kill of this process alone). The child's end is seen
// before it is reaped, so that no signal is passed on to a process id that
// may be another's by then.
int waitforchild(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (retryeintr([&] {
          return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT);
        }) != 0) {
      break;
    }
    if (info.si_code != CLD_STOPPED) break;
    // Takes the stop seen, and never an end that came meanwhile.
    siginfo_t taken{};
    waitid(P_PID, static_cast<id_t>(pid), &taken, WSTOPPED | WNOHANG);
    stoplike(info.si_status);
    kill(pid, SIGCONT);
  }
  passto(0);
  int status = 0;
  retryeintr([&] { return waitpid(pid, &status, 0); });
  return status;
}

// Waits for the child pid that `report` hears from, and tells how it ended:
// a report is why it did not start.
ChildEnd awaitchild(pid_t pid, int report, ChildEnd end, const std::function<void()>& started) {
  Failure failed{};
  end.started = !readreport(report, failed);
  close(report);
  if (end.started && started) started();
  const int status = waitforchild(pid);
  const ChildSignals came = childsignals();
  end.askedtoend = came.asked;
  end.key = came.key;
  if (!end.started) {
    end.failure = failed;
    return end;
  }
  if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  } else {
    end.status = WEXITSTATUS(status);
  }
  return end;
}

}  // namespace

ProgramKind ExecLauncher::kindof(const std::string& program) {
  const Fd file(retryeintr([&] { return open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
  if (!file.valid()) return ProgramKind::native;
  const int fd = file.get();
  const auto readat = [fd](uint64_t offset, size_t count) {
    std::string bytes(count, '\0');
    const ssize_t n =
        retryeintr([&] { return pread(fd, bytes.data(), count, static_cast<off_t>(offset)); });
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  };
  // Only an MZ program's size counts, for where its newer header may lie:
  // the first two bytes tell a native one, the usual game, with no stat.
  if (!mzmagic(readat(0, kMagicBytes))) return ProgramKind::native;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ProgramKind::native;
  return programkind(static_cast<uint64_t>(st.st_size), readat);
}

std::string ExecLauncher::variable(const char* name) const { return environment_.value(name); }

int ExecLauncher::exec(const char* path, char* const argv[]) {
  // Handlers are reset by the exec itself; only an ignored signal would carry
  // over, so the table puts back exactly the ones whose ignoring changed.
  dispositionsforexec();
  maskforexec();

  std::vector<char*> envp;
  std::vector<std::string>& entries = environment_.entries();
  envp.reserve(entries.size() + 1);
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(path, argv, envp.data());
  return errno;
}

Failure ExecLauncher::replace(const char* program, char* const argv[]) {
  // A name without a slash would still be taken from the current directory by
  // execve; the "./" only says so plainly.
  const std::string path = std::string("./") + program;
  return Failure{exec(path.c_str(), argv), FailStep::exec};
}

Failure ExecLauncher::execpath(const char* name, char* const argv[]) {
  // execve's ENOENT also comes from a program whose interpreter is missing:
  // only a file that is not there at all counts as not found.
  const auto failure = [](const std::string& path, int error) {
    struct stat st {};
    const bool there = !notthere(error) || stat(path.c_str(), &st) == 0;
    return Failure{error, there ? FailStep::exec : FailStep::search};
  };
  if (*name == '\0') return {ENOENT, FailStep::search};
  if (std::strchr(name, '/') != nullptr) return failure(name, exec(name, argv));
  const char* searchpath = environment_.find("PATH");
  const std::string search = searchpath != nullptr ? searchpath : defaultpath();
  // As the C library's exec*p search: an empty entry is the current
  // directory, and a program found but refused for its permissions is
  // reported only when no later entry holds one that starts.
  Failure denied{};
  size_t from = 0;
  for (;;) {
    const size_t colon = search.find(':', from);
    const std::string dir = search.substr(from, colon - from);
    const std::string path = dir.empty() ? name : dir + "/" + name;
    const Failure f = failure(path, exec(path.c_str(), argv));
    if (f.error == EACCES) {
      denied = f;
    } else if (f.step == FailStep::exec || !notthere(f.error)) {
      return f;
    }
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return denied.error != 0 ? denied : Failure{ENOENT, FailStep::search};
}

void ExecLauncher::becomechild(const char* program, char* const argv[], const ChildSetup& setup,
                               int output, int report, pid_t parent) {
  // The game ends with this process, even one killed outright: SIGTERM, so
  // that it can give the terminal back and keep its own files as at any
  // other request to end. A parent gone before this was asked is seen here.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(128 + SIGTERM);
  if (output >= 0) {
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
  }
  const Failure failed = setup.search ? execpath(program, argv) : replace(program, argv);
  if (write(report, &failed, sizeof failed) < 0) {
    // The parent sees the child end without a start all the same.
  }
  _exit(127);
}

ChildEnd ExecLauncher::runchild(const char* program, char* const argv[], const ChildSetup& setup) {
  ChildEnd end;
  if (!watchsignals()) {
    end.failure = {errno, FailStep::exec};
    return end;
  }
  int output = -1;
  if (setup.outputfd >= 0) {
    output = fcntl(setup.outputfd, F_DUPFD_CLOEXEC, 0);
  } else if (setup.output != nullptr) {
    output = openoutput(setup.output, end.outputkept);
  }
  // The child says through this pipe why it could not start; a start closes
  // it unwritten.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    end.failure = {errno, FailStep::exec};
    if (output >= 0) close(output);
    return end;
  }
  // The signals wait until the child is known, so that none is lost.
  sigset_t before;
  setmask(SIG_BLOCK, watchedsignals(), &before);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    becomechild(program, argv, setup, output, report[1], parent);
  }
  close(report[1]);
  if (output >= 0) close(output);
  if (pid < 0) {
    end.failure = {errno, FailStep::exec};
    close(report[0]);
    setmask(SIG_SETMASK, before);
    return end;
  }
  passto(pid);
  setmask(SIG_SETMASK, before);
  return awaitchild(pid, report[0], end, setup.started);
}

void ExecLauncher::endbysignal(int sig) {
  setdisposition(sig, kDefault);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  setmask(SIG_UNBLOCK, one);
  raise(sig);
}

}  // namespace kvstage
