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
#include <utility>

#include "process/dispositions.h"
#include "system/eintr.h"
#include "system/fileio.h"

namespace kvstage {

namespace {

// The end of the file open as fd, kLogTailMost bytes at most, from the start
// of a line where it is cut.
std::string readtail(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  const off_t size = st.st_size;
  const off_t from = size > static_cast<off_t>(kLogTailMost) ? size - kLogTailMost : 0;
  if (lseek(fd, from, SEEK_SET) != from) return "";
  // What could not be read, or came meanwhile, is simply not in the tail.
  const size_t most = static_cast<size_t>(size - from);
  std::string text;
  readall(fd, most, most, text);
  if (from > 0) text.erase(0, std::min(text.size(), text.find('\n') + 1));
  return text;
}

// How long DOSBox's output may take to reach the log once DOSBox ended, in
// steps of kKeeperStep.
constexpr int kKeeperSteps = 200;
constexpr long kKeeperStepNanos = 10'000'000;

// The keeper takes no signal of the terminal's or the selector's: it ends
// when DOSBox's output does, or with the selector. It stops and goes on
// with the job, as DOSBox does.
void keepersignals(pid_t selector) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != selector) _exit(0);
  sigset_t none;
  sigemptyset(&none);
  setmask(SIG_SETMASK, none);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    const bool own = sig == SIGSEGV || sig == SIGBUS || sig == SIGABRT || sig == SIGTSTP ||
                     sig == SIGTTIN || sig == SIGTTOU || sig == SIGCONT;
    setdisposition(sig, own ? kDefault : kIgnore);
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
    const ssize_t n = retryeintr([&] { return read(in, buf, sizeof buf); });
    if (n <= 0) break;
    const size_t got = static_cast<size_t>(n);
    const size_t take = std::min(got, kLogHeadMost - head);
    if (take > 0 && writeall(out, std::string_view(buf, take), FailStep::write)) _exit(1);
    head += take;
    tail.append(buf + take, got - take);
    if (tail.size() > 2 * kLogTailMost) {
      dropped += tail.size() - kLogTailMost;
      tail.erase(0, tail.size() - kLogTailMost);
    }
  }
  // The tail is trimmed in steps while it comes; the end keeps its last
  // kLogTailMost bytes exactly, whatever pieces the pipe gave.
  if (tail.size() > kLogTailMost) {
    dropped += tail.size() - kLogTailMost;
    tail.erase(0, tail.size() - kLogTailMost);
  }
  if (dropped > 0) {
    const std::string line =
        "\n[kvstage: " + std::to_string(dropped) + " bytes of DOSBox's output left out here]\n";
    writeall(out, line, FailStep::write);
  }
  _exit(writeall(out, tail, FailStep::write) ? 1 : 0);
}

// Waits a little while for the keeper to write what is left, then ends it.
void awaitkeeper(pid_t keeper) {
  int status = 0;
  const timespec step{0, kKeeperStepNanos};
  for (int steps = 0; waitpid(keeper, &status, WNOHANG) == 0; ++steps) {
    if (steps == kKeeperSteps) {
      kill(keeper, SIGKILL);
      retryeintr([&] { return waitpid(keeper, &status, 0); });
      return;
    }
    nanosleep(&step, nullptr);
  }
}

}  // namespace

DosLog::DosLog(const std::string& path) {
  if (path.empty()) return;
  Fd fd(retryeintr([&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                0600);
  }));
  if (!fd.valid()) return;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // DOSBox writes to it as to any file.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  fd_ = std::move(fd);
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
    keeplog(ends[0], fd_.get());
  }
  close(ends[0]);
  if (pid < 0) {
    close(ends[1]);
    return;
  }
  pipe_.reset(ends[1]);
  keeper_ = pid;
}

DosLog::~DosLog() { finish(false); }

void DosLog::finish(bool started) {
  pipe_.reset();
  if (keeper_ > 0) awaitkeeper(keeper_);
  keeper_ = 0;
  if (!fd_.valid() || !started) return;
  // DOSBox or its keeper shared this descriptor's offset: it stands where
  // the output ends.
  const off_t end = lseek(fd_.get(), 0, SEEK_CUR);
  if (end >= 0 && ftruncate(fd_.get(), end) != 0) {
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
  const Fd fd(
      retryeintr([&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!fd.valid()) return {};
  const std::string text = readtail(fd.get());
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
