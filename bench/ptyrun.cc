/*
 * Runs a program on a pseudo-terminal, sends it keys and records when its output came, how many
 * bytes it was, and what CPU time and memory it had used at its end. The constructor starts the
 * program. The waiting methods until, quiet and waitexit all loop on pump, which polls the
 * terminal and the process together and is where the end is noticed and reaped. What drain records
 * there, the last read's time and the byte total, is what they answer with. timedrun stands apart:
 * it times a command without a terminal.
 */
#include "bench/ptyrun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "screen/console/cp437.h"

namespace kvstage::bench {

namespace {

using pty::fail;
using pty::pointers;

// User and system time together, in milliseconds: 1 s and 250000 us give 1000 + 250 = 1250.
double cpumillis(const rusage& ru) {
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

}  // namespace

PtyRun::PtyRun(const Launch& launch)
    : kitty_(launch.kitty), terminal_(launch.rows, launch.cols, launch.kitty) {
  const int null = launch.errors ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int in = launch.input.empty() ? -1 : open(launch.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (!launch.input.empty() && in < 0) fail("open " + launch.input);
  pty::Program program{launch.argv, launch.env, launch.cwd, -1, null, in};
  // Taken before the start, so that the cost of starting the program counts too.
  started_ = Clock::now();
  pid_ = terminal_.start(program);
  if (null >= 0) close(null);
  if (in >= 0) close(in);
  // The program's side closes with the program, which the reads then see.
  terminal_.closeprogramside();
  // A pidfd turns readable when the process ends, so one poll can wait for output and end alike.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) fail("pidfd_open");
}

PtyRun::~PtyRun() {
  // ending_ is set once wait4 has reaped the child; after that the pid may belong to another
  // process and must not be killed.
  if (!ending_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (pidfd_ >= 0) close(pidfd_);
}

Clock::time_point PtyRun::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(terminal_.fd(), bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) fail("write to the terminal");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Clock::now();
}

Clock::time_point PtyRun::press(Key key) {
  // Indexed by Key's value, so the order here must follow that enum.
  static constexpr VTermKey kKeys[] = {VTERM_KEY_UP, VTERM_KEY_DOWN, VTERM_KEY_ESCAPE,
                                       VTERM_KEY_PAGEDOWN, VTERM_KEY_PAGEUP};
  return send(terminal_.screen().key(kKeys[static_cast<int>(key)]));
}

void PtyRun::drain() {
  terminal_.drain([this](const char*, size_t n) {
    lastread_ = Clock::now();
    bytes_ += n;
  });
}

bool PtyRun::pump(Millis wait) {
  // poll skips negative descriptors. An ended process's pidfd would stay readable and wake every
  // later poll at once.
  pollfd fds[2] = {{terminal_.fd(), POLLIN, 0}, {ended_ ? -1 : pidfd_, POLLIN, 0}};
  if (terminal_.fd() < 0 && ended_) return false;
  const int ready = poll(fds, 2, static_cast<int>(wait.count()));
  if (ready <= 0) return false;
  const auto now = Clock::now();
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) drain();
  if ((fds[1].revents & POLLIN) != 0 && !ended_) {
    ended_ = true;
    // Output written between the drain above and the end is still waiting; read it before the end
    // is recorded.
    drain();
    rusage ru{};
    int status = 0;
    if (wait4(pid_, &status, 0, &ru) == pid_) {
      // ru_maxrss is in KiB on Linux, so 20480 becomes 20 MiB.
      ending_ = Ending{now, cpumillis(ru), status, static_cast<double>(ru.ru_maxrss) / 1024};
    }
  }
  return true;
}

std::optional<Clock::time_point> PtyRun::until(const std::function<bool()>& done, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  // Output already waiting may satisfy done without any poll.
  drain();
  while (!done()) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0 || (terminal_.fd() < 0 && ended_)) return std::nullopt;
    pump(left);
  }
  return lastread_;
}

std::optional<Clock::time_point> PtyRun::quiet(Millis silence, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  const size_t before = bytes_;
  while (Clock::now() < deadline) {
    const size_t had = bytes_;
    // Only a whole silence without output or end stops the loop. The wait is not cut to the
    // deadline: with 50 ms of silence, one begun 10 ms before it may end 40 ms after.
    if (!pump(silence) && bytes_ == had) break;
    if (terminal_.fd() < 0 && ended_) break;
  }
  if (bytes_ == before) return std::nullopt;
  return lastread_;
}

std::optional<Ending> PtyRun::waitexit(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ending_) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // pump keeps reading meanwhile, so a full terminal buffer can't hold up the program's exit.
    pump(left);
  }
  return ending_;
}

std::string PtyRun::text(int col, int row, int width) const {
  std::string out;
  for (int c = col; c < col + width; ++c) {
    const char32_t ch = terminal_.screen().cell(c, row).first;
    out += ch == 0 ? ' ' : (ch < 0x80 ? static_cast<char>(ch) : '?');
  }
  return out;
}

std::pair<int, int> PtyRun::cursor() const { return terminal_.screen().cursor(); }

int PtyRun::foreground(int col, int row) const {
  const pty::Cell cell = terminal_.screen().cell(col, row);
  if (cell.defaultfg) return -1;
  if (cell.fgindex >= 0) return cell.fgindex;
  return -2;  // a colour given as RGB
}

std::vector<uint64_t> PtyRun::cells() const {
  const pty::VirtualTerminal& screen = terminal_.screen();
  const auto colour = [](bool isdefault, int index) -> uint64_t {
    if (isdefault) return 0;
    if (index >= 0) return 1 + static_cast<uint64_t>(index);
    return 0x1FF;  // a colour given as RGB
  };
  std::vector<uint64_t> out;
  out.reserve(static_cast<size_t>(screen.rows()) * static_cast<size_t>(screen.cols()));
  for (int r = 1; r <= screen.rows(); ++r) {
    for (int c = 1; c <= screen.cols(); ++c) {
      const pty::Cell cell = screen.cell(c, r);
      const uint64_t ch = cell.first == 0 ? ' ' : cell.first;
      // Bits 0-31 hold the character, 32-41 the foreground, 42-51 the background, 52 bold, 53
      // reverse. Palette index 2 is stored as 3, since 0 means default. All RGB colours share one
      // value, so a change between two of them doesn't show.
      out.push_back(ch | colour(cell.defaultfg, cell.fgindex) << 32 |
                    colour(cell.defaultbg, cell.bgindex) << 42 |
                    static_cast<uint64_t>(cell.bold) << 52 |
                    static_cast<uint64_t>(cell.reverse) << 53);
    }
  }
  return out;
}

size_t textbytes(const std::vector<uint64_t>& from, const std::vector<uint64_t>& to) {
  size_t bytes = 0;
  for (size_t i = 0; i < to.size(); ++i) {
    const uint64_t ch = to[i] & 0xFFFFFFFF;
    // Whole cells are compared, so a letter that only changed colour counts again; cells beyond
    // the end of from count as changed.
    if (i < from.size() && from[i] == to[i]) continue;
    if (ch == ' ') continue;
    bytes += utf8(static_cast<char32_t>(ch)).size();
  }
  return bytes;
}

Timed timedrun(const std::vector<std::string>& command, const std::string& cwd) {
  std::vector<std::string> args = command;
  std::vector<char*> argv = pointers(args);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // dup2's copies lack close-on-exec and so outlive the exec. A relative program path is
    // resolved after the chdir, from cwd.
    if (dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(null);
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), cpumillis(ru)};
}

}  // namespace kvstage::bench
