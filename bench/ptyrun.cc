#include "bench/ptyrun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kvstage::bench {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

double cpumillis(const rusage& ru) {
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

}  // namespace

PtyRun::PtyRun(const Launch& launch) : kitty_(launch.kitty) {
  vt_ = vterm_new(launch.rows, launch.cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, onoutput, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) fail("posix_openpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) fail("ptsname");
  const winsize ws{static_cast<unsigned short>(launch.rows),
                   static_cast<unsigned short>(launch.cols), 0, 0};
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) fail("TIOCSWINSZ");
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) fail("open the terminal");
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);

  std::vector<std::string> args = launch.argv;
  std::vector<std::string> env = launch.env;
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  started_ = Clock::now();
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, 0) < 0 ||
        dup2(slave, 1) < 0 || dup2(null, 2) < 0 ||
        (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0)) {
      _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  close(null);
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) fail("pidfd_open");
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyRun::~PtyRun() {
  if (!ending_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (pidfd_ >= 0) close(pidfd_);
  vterm_free(vt_);
}

Clock::time_point PtyRun::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) fail("write to the terminal");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Clock::now();
}

void PtyRun::onoutput(const char* s, size_t len, void* user) {
  static_cast<PtyRun*>(user)->answer_.append(s, len);
}

Clock::time_point PtyRun::press(Key key) {
  if (key == Key::esc && (keyflags_ & 1) != 0) return send("\033[27u");
  static constexpr VTermKey kKeys[] = {VTERM_KEY_UP, VTERM_KEY_DOWN, VTERM_KEY_ESCAPE,
                                       VTERM_KEY_PAGEDOWN};
  answer_.clear();
  vterm_keyboard_key(vt_, kKeys[static_cast<int>(key)], VTERM_MOD_NONE);
  const std::string bytes = std::move(answer_);
  answer_.clear();
  return send(bytes);
}

void PtyRun::input(const char* s, size_t len) {
  size_t fed = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = s[i];
    if (c == '\033') {
      parse_ = Parse::escape;
    } else if (parse_ == Parse::escape) {
      parse_ = c == '[' ? Parse::csi : Parse::text;
      leader_ = 0;
      params_.clear();
    } else if (parse_ == Parse::csi) {
      if (c >= '<' && c <= '?' && leader_ == 0 && params_.empty()) {
        leader_ = c;
      } else if ((c >= '0' && c <= '9') || c == ';') {
        params_ += c;
      } else if (c >= 0x40 && c <= 0x7E) {
        parse_ = Parse::text;
        if (c == 'u' && leader_ != 0) {
          vterm_input_write(vt_, s + fed, i + 1 - fed);
          fed = i + 1;
          const size_t semi = params_.find(';');
          const auto number = [](const std::string& digits) {
            return digits.empty() ? -1 : std::atoi(digits.c_str());
          };
          kittysequence(leader_, number(params_.substr(0, semi)),
                        semi == std::string::npos ? -1 : number(params_.substr(semi + 1)));
        }
      } else if (c < 0x20 || c > 0x7E) {
        parse_ = Parse::text;  // not a sequence of the protocol
      } else {
        leader_ = '!';  // an intermediate byte: some other sequence
      }
    }
  }
  vterm_input_write(vt_, s + fed, len - fed);
  // The answers go back at once, as a terminal sends them; a program that has
  // gone no longer reads them.
  for (size_t done = 0; done < answer_.size();) {
    const ssize_t n = write(master_, answer_.data() + done, answer_.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  answer_.clear();
}

void PtyRun::kittysequence(char leader, int first, int second) {
  if (!kitty_) return;
  if (leader == '?') {
    askedflags_ = true;
    answer_ += "\033[?" + std::to_string(keyflags_) + "u";
  } else if (leader == '>') {
    flagstack_.push_back(keyflags_);
    keyflags_ = std::max(0, first);
  } else if (leader == '<') {
    for (int n = std::max(1, first); n > 0 && !flagstack_.empty(); --n) {
      keyflags_ = flagstack_.back();
      flagstack_.pop_back();
    }
    if (flagstack_.empty()) keyflags_ = 0;
  } else if (leader == '=') {
    const int flags = std::max(0, first);
    const int mode = second < 0 ? 1 : second;
    if (mode == 1) keyflags_ = flags;
    if (mode == 2) keyflags_ |= flags;
    if (mode == 3) keyflags_ &= ~flags;
  }
}

void PtyRun::drain() {
  char buf[16384];
  while (master_ >= 0) {
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      lastread_ = Clock::now();
      bytes_ += static_cast<size_t>(n);
      input(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    close(master_);  // EIO: every holder of the terminal is gone
    master_ = -1;
  }
}

bool PtyRun::pump(Millis wait) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {ended_ ? -1 : pidfd_, POLLIN, 0}};
  if (master_ < 0 && ended_) return false;
  const int ready = poll(fds, 2, static_cast<int>(wait.count()));
  if (ready <= 0) return false;
  const auto now = Clock::now();
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) drain();
  if ((fds[1].revents & POLLIN) != 0 && !ended_) {
    ended_ = true;
    drain();
    rusage ru{};
    int status = 0;
    if (wait4(pid_, &status, 0, &ru) == pid_) ending_ = Ending{now, cpumillis(ru), status};
  }
  return true;
}

std::optional<Clock::time_point> PtyRun::until(const std::function<bool()>& done, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  drain();
  while (!done()) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0 || (master_ < 0 && ended_)) return std::nullopt;
    pump(left);
  }
  return lastread_;
}

std::optional<Clock::time_point> PtyRun::quiet(Millis silence, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  const size_t before = bytes_;
  while (Clock::now() < deadline) {
    const size_t had = bytes_;
    if (!pump(silence) && bytes_ == had) break;
    if (master_ < 0 && ended_) break;
  }
  if (bytes_ == before) return std::nullopt;
  return lastread_;
}

std::optional<Ending> PtyRun::waitexit(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ending_) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(left);
  }
  return ending_;
}

std::string PtyRun::text(int col, int row, int width) const {
  std::string out;
  for (int c = col; c < col + width; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, c - 1}, &cell);
    const uint32_t ch = cell.chars[0];
    out += ch == 0 ? ' ' : (ch < 0x80 ? static_cast<char>(ch) : '?');
  }
  return out;
}

std::pair<int, int> PtyRun::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.col + 1, pos.row + 1};
}

int PtyRun::foreground(int col, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&cell.fg)) return cell.fg.indexed.idx;
  return -2;  // a colour given as RGB
}

std::vector<uint64_t> PtyRun::cells() const {
  int rows = 0;
  int cols = 0;
  vterm_get_size(vt_, &rows, &cols);
  const auto colour = [](const VTermColor& c, bool foreground) -> uint64_t {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return 0;
    if (VTERM_COLOR_IS_INDEXED(&c)) return 1 + c.indexed.idx;
    return 0x1FF;  // a colour given as RGB
  };
  std::vector<uint64_t> out;
  out.reserve(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      const uint64_t ch = cell.chars[0] == 0 ? ' ' : cell.chars[0];
      out.push_back(ch | colour(cell.fg, true) << 32 | colour(cell.bg, false) << 42 |
                    static_cast<uint64_t>(cell.attrs.bold) << 52 |
                    static_cast<uint64_t>(cell.attrs.reverse) << 53);
    }
  }
  return out;
}

size_t textbytes(const std::vector<uint64_t>& from, const std::vector<uint64_t>& to) {
  size_t bytes = 0;
  for (size_t i = 0; i < to.size(); ++i) {
    const uint64_t ch = to[i] & 0xFFFFFFFF;
    if (i < from.size() && from[i] == to[i]) continue;
    if (ch == ' ') continue;
    bytes += ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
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
