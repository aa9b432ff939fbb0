#include "selector/doslog.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace kvstage {

namespace {

// The end of the file open as fd, kLogTailMost bytes at most, from the start
// of a line where it is cut.
std::string readtail(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  const off_t size = st.st_size;
  const off_t from = size > static_cast<off_t>(kLogTailMost) ? size - kLogTailMost : 0;
  std::string text(static_cast<size_t>(size - from), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        pread(fd, text.data() + done, text.size() - done, from + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  if (from > 0) text.erase(0, std::min(text.size(), text.find('\n') + 1));
  return text;
}

// How long DOSBox's output may take to reach the log once DOSBox ended, in
// steps of kKeeperStep.
constexpr int kKeeperSteps = 200;
constexpr long kKeeperStepNanos = 10'000'000;

bool writeall(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The keeper takes no signal of the terminal's or the selector's: it ends
// when DOSBox's output does, or with the selector. It stops and goes on
// with the job, as DOSBox does.
void keepersignals(pid_t selector) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != selector) _exit(0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction action {};
    const bool own = sig == SIGSEGV || sig == SIGBUS || sig == SIGABRT || sig == SIGTSTP ||
                     sig == SIGTTIN || sig == SIGTTOU || sig == SIGCONT;
    action.sa_handler = own ? SIG_DFL : SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// Copies `in` to `out`: the first kLogHeadMost bytes, then a line that says
// how many were left out, then the last kLogTailMost.
[[noreturn]] void keeplog(int in, int out) {
  std::string tail;
  size_t head = 0;
  unsigned long long dropped = 0;
  char buf[16384];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t got = static_cast<size_t>(n);
    const size_t take = std::min(got, kLogHeadMost - head);
    if (take > 0 && !writeall(out, buf, take)) _exit(1);
    head += take;
    tail.append(buf + take, got - take);
    if (tail.size() > 2 * kLogTailMost) {
      dropped += tail.size() - kLogTailMost;
      tail.erase(0, tail.size() - kLogTailMost);
    }
  }
  if (dropped > 0) {
    const std::string line =
        "\n[kvstage: " + std::to_string(dropped) + " bytes of DOSBox's output left out here]\n";
    writeall(out, line.data(), line.size());
  }
  _exit(writeall(out, tail.data(), tail.size()) ? 0 : 1);
}

// Waits a little while for the keeper to write what is left, then ends it.
void awaitkeeper(pid_t keeper) {
  int status = 0;
  const timespec step{0, kKeeperStepNanos};
  for (int steps = 0; waitpid(keeper, &status, WNOHANG) == 0; ++steps) {
    if (steps == kKeeperSteps) {
      kill(keeper, SIGKILL);
      while (waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    nanosleep(&step, nullptr);
  }
}

}  // namespace

DosLog::DosLog(const std::string& path) {
  if (path.empty()) return;
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  // DOSBox writes to it as to any file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  path_ = path;
  startkeeper();
}

void DosLog::startkeeper() {
  // Without a pipe or a keeper DOSBox writes to the log itself.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t selector = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    keepersignals(selector);
    keeplog(ends[0], fd_);
  }
  close(ends[0]);
  if (pid < 0) {
    close(ends[1]);
    return;
  }
  pipe_ = ends[1];
  keeper_ = pid;
}

DosLog::~DosLog() {
  finish(false);
  if (fd_ >= 0) close(fd_);
}

void DosLog::finish(bool started) {
  if (pipe_ >= 0) {
    close(pipe_);
    pipe_ = -1;
  }
  if (keeper_ > 0) awaitkeeper(keeper_);
  keeper_ = 0;
  if (fd_ < 0 || !started) return;
  // DOSBox or its keeper shared this descriptor's offset: it stands where
  // the output ends.
  const off_t end = lseek(fd_, 0, SEEK_CUR);
  if (end >= 0 && ftruncate(fd_, end) != 0) {
    // The old log's rest stays after DOSBox's lines: nothing worse.
  }
}

bool isaudionoise(std::string_view line) {
  for (const std::string_view noise :
       {"ALSA lib ", "AL lib: ", "Cannot connect to server", "jack server", "JackShm"}) {
    if (line.starts_with(noise)) return true;
  }
  return false;
}

std::vector<std::string> lastlines(const std::string& path, size_t count) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  const std::string text = readtail(fd);
  close(fd);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    if (!isaudionoise(line)) lines.push_back(std::move(line));
    at = end + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

}  // namespace kvstage
