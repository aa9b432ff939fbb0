#include "tests/e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvstage::e2e {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void appendutf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Reads what is there without blocking; false at the end of the stream.
bool readsome(int fd, std::string& into,
              const std::function<void(const char*, size_t)>& also = {}) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      if (also) {
        also(buf, static_cast<size_t>(n));
      }
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      return true;
    }
    return false;  // 0 or EIO: the other side is closed
  }
}

}  // namespace

std::string keys::keypaddigit(int digit) {
  return std::string("\x1bO") + static_cast<char>('p' + digit);
}

std::string keys::sgrpress(int button, int col, int row) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col) + ";" + std::to_string(row) +
         "M";
}

std::string keys::sgrrelease(int button, int col, int row) {
  std::string report = sgrpress(button, col, row);
  report.back() = 'm';
  return report;
}

std::string keys::x10press(int button, int col, int row) {
  return std::string("\x1b[M") + static_cast<char>(32 + button) + static_cast<char>(32 + col) +
         static_cast<char>(32 + row);
}

std::string keys::x10release(int col, int row) { return x10press(3, col, row); }

Session::Session(Options options) : options_(std::move(options)) {
  rows_ = options_.rows;
  cols_ = options_.cols;
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, onoutput, this);
  screen_ = vterm_obtain_screen(vt_);
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      return onsettermprop(prop, val, user);
    };
    c.bell = onbell;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  start();
}

Session::~Session() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  for (int fd : {master_, slave_, outpipe_, errpipe_}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  vterm_free(vt_);
}

void Session::start() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    fail("posix_openpt");
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    fail("ptsname");
  }
  const winsize ws{static_cast<unsigned short>(rows_), static_cast<unsigned short>(cols_), 0, 0};
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) {
    fail("TIOCSWINSZ");
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    fail(std::string("open ") + name);
  }
  if (tcgetattr(slave, &startmodes_) != 0) {
    fail("tcgetattr");
  }

  int out[2] = {-1, -1};
  int err[2];
  int execerr[2];
  if (options_.output == Output::pipe && pipe2(out, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  if (pipe2(err, O_CLOEXEC) != 0 || pipe2(execerr, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  int outfd = slave;
  if (options_.output == Output::pipe) {
    outfd = out[1];
  }
  if (options_.output == Output::file) {
    outfd = open(options_.outputfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outfd < 0) {
      fail("open " + options_.outputfile);
    }
  }

  // Everything the child needs is made before the fork.
  // A clean environment: only what the test names. Later names replace earlier ones.
  std::vector<std::pair<std::string, std::string>> vars;
  if (const char* path = std::getenv("PATH")) {
    vars.emplace_back("PATH", path);
  }
  vars.emplace_back("HOME", options_.cwd.empty() ? std::string("/") : options_.cwd);
  if (!options_.term.empty()) {
    vars.emplace_back("TERM", options_.term);
  }
  if (!options_.locale.empty()) {
    vars.emplace_back("LANG", options_.locale);
    vars.emplace_back("LC_ALL", options_.locale);
  }
  vars.insert(vars.end(), options_.env.begin(), options_.env.end());
  std::vector<std::string> env;
  for (const auto& var : vars) {
    std::string entry = var.first;
    entry += '=';
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(entry); });
    entry += var.second;
    env.push_back(std::move(entry));
  }
  std::vector<char*> envp;
  envp.reserve(env.size());
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args{options_.program};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) {
    fail("fork");
  }
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH}) {
      ::signal(sig, SIG_DFL);
    }
    // The pty becomes the controlling terminal of a session of its own.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, 0) < 0 ||
        dup2(outfd, 1) < 0 || dup2(err[1], 2) < 0 ||
        (!options_.cwd.empty() && chdir(options_.cwd.c_str()) != 0)) {
      const int e = errno;
      (void)!write(execerr[1], &e, sizeof e);
      _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    const int e = errno;
    (void)!write(execerr[1], &e, sizeof e);
    _exit(127);
  }
  close(execerr[1]);
  close(err[1]);
  if (out[1] >= 0) {
    close(out[1]);
  }
  if (outfd != slave && outfd != out[1]) {
    close(outfd);
  }
  int childerr = 0;
  ssize_t n = 0;
  do {
    n = read(execerr[0], &childerr, sizeof childerr);
  } while (n < 0 && errno == EINTR);
  close(execerr[0]);
  // Kept open so the terminal's modes can still be read after the child
  // ends (a pty forgets them when its last user closes it).
  slave_ = slave;
  errpipe_ = err[0];
  outpipe_ = out[0];
  nonblocking(master_);
  nonblocking(errpipe_);
  if (outpipe_ >= 0) {
    nonblocking(outpipe_);
  }
  if (n > 0) {
    reap(true);
    errno = childerr;
    fail("cannot start " + options_.program);
  }
}

void Session::feed(const char* data, size_t n) {
  scan(data, n);
  vterm_input_write(vt_, data, n);
}

// Follows the control sequences that libvterm keeps to itself or does not
// know: the private modes, the kitty keyboard protocol (answered here when
// the options ask for it), the device attributes query.
void Session::scan(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    switch (scan_) {
      case Scan::text:
        if (c == '\x1b') scan_ = Scan::esc;
        break;
      case Scan::esc:
        if (c == '[') {
          scan_ = Scan::csi;
          csi_.clear();
        } else if (c != '\x1b') {
          scan_ = Scan::text;
        }
        break;
      case Scan::csi:
        if (c >= 0x20 && c <= 0x3F) {
          csi_ += c;
        } else if (c >= 0x40 && c <= 0x7E) {
          scan_ = Scan::text;
          control(c);
        } else {
          scan_ = c == '\x1b' ? Scan::esc : Scan::text;
        }
        break;
    }
  }
}

void Session::control(char final) {
  const char prefix = !csi_.empty() && csi_[0] >= '<' && csi_[0] <= '?' ? csi_[0] : '\0';
  std::vector<int> params;
  std::istringstream in(prefix != '\0' ? csi_.substr(1) : csi_);
  for (std::string field; std::getline(in, field, ';');) {
    params.push_back(field.empty() ? -1 : std::atoi(field.c_str()));
  }
  const int first = params.empty() ? -1 : params[0];
  auto& stack = kittystack_[decmode(1049) || decmode(1047) || decmode(47) ? 1 : 0];
  if (prefix == '?' && (final == 'h' || final == 'l')) {
    for (const int mode : params) {
      std::erase(decset_, mode);
      if (final == 'h') decset_.push_back(mode);
    }
  } else if (prefix == '?' && final == 'u') {
    ++kittyqueries_;
    if (options_.kitty) answer("\x1b[?" + std::to_string(kittyflags()) + "u");
  } else if (prefix == '>' && final == 'u') {
    ++kittypushes_;
    if (options_.kitty) stack.push_back(std::max(first, 0));
  } else if (prefix == '<' && final == 'u') {
    ++kittypops_;
    for (int k = std::max(first, 1); k > 0 && !stack.empty(); --k) stack.pop_back();
  } else if (prefix == '\0' && final == 'c' && first <= 0) {
    ++attributequeries_;
  }
}

bool Session::decmode(int mode) const {
  return std::find(decset_.begin(), decset_.end(), mode) != decset_.end();
}

int Session::kittyflags() const {
  const auto& stack = kittystack_[decmode(1049) || decmode(1047) || decmode(47) ? 1 : 0];
  return stack.empty() ? 0 : stack.back();
}

bool Session::pump(Millis timeout) {
  pollfd fds[3];
  int count = 0;
  for (int fd : {master_, outpipe_, errpipe_}) {
    if (fd >= 0) {
      fds[count++] = {fd, POLLIN, 0};
    }
  }
  if (count == 0) {
    return false;
  }
  const int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeout.count()));
  if (ready <= 0) {
    return false;
  }
  const size_t before = ptybytes_.size() + stdout_.size() + stderr_.size();
  drain();
  return ptybytes_.size() + stdout_.size() + stderr_.size() != before;
}

void Session::drain() {
  if (master_ >= 0 &&
      !readsome(master_, ptybytes_, [this](const char* d, size_t n) { feed(d, n); })) {
    close(master_);
    master_ = -1;
  }
  if (outpipe_ >= 0 && !readsome(outpipe_, stdout_)) {
    close(outpipe_);
    outpipe_ = -1;
  }
  if (errpipe_ >= 0 && !readsome(errpipe_, stderr_)) {
    close(errpipe_);
    errpipe_ = -1;
  }
}

void Session::reap(bool block) {
  if (pid_ <= 0 || status_) {
    return;
  }
  int wstatus = 0;
  pid_t r = 0;
  do {
    r = waitpid(pid_, &wstatus, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) {
    return;
  }
  ExitStatus s;
  s.exited = WIFEXITED(wstatus);
  s.code = s.exited ? WEXITSTATUS(wstatus) : -1;
  s.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  status_ = s;
}

void Session::send(std::string_view bytes) { writeall(master_, bytes, "write to the terminal"); }

void Session::scribble(std::string_view bytes) {
  writeall(slave_, bytes, "write to the terminal's program side");
}

// Reads while it waits, so a program that writes back never blocks us both.
void Session::writeall(int fd, std::string_view bytes, const char* what) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pump(Millis{10});
      continue;
    }
    if (n <= 0) {
      fail(what);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

size_t Session::trysend(std::string_view bytes) {
  const ssize_t n = master_ < 0 ? -1 : write(master_, bytes.data(), bytes.size());
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool Session::waitfor(const std::function<bool()>& pred, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    drain();
    if (pred()) {
      return true;
    }
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    if (master_ < 0 && outpipe_ < 0 && errpipe_ < 0) {
      reap(false);
      if (status_) {
        return pred();
      }
    }
    pump(std::min(left, Millis{20}));
  }
}

bool Session::waitfortext(int r, std::string_view text, Millis timeout) {
  return waitfor([&] { return row(r).find(text) != std::string::npos; }, timeout);
}

void Session::settle(Millis quiet) {
  const auto deadline = Clock::now() + kTimeout;
  while (Clock::now() < deadline && pump(quiet)) {
  }
}

std::optional<ExitStatus> Session::waitexit(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    reap(false);
    if (status_) {
      break;
    }
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    if (!pump(std::min(left, Millis{10}))) {
      // Nothing to read: the streams may all be closed, so poll returns at once.
      if (master_ < 0 && outpipe_ < 0 && errpipe_ < 0) {
        pollfd none{};
        poll(&none, 0, 5);
      }
    }
  }
  drain();
  return status_;
}

bool Session::running() {
  reap(false);
  return !status_;
}

void Session::signal(int sig) {
  if (pid_ > 0 && !status_) {
    kill(pid_, sig);
  }
}

void Session::hangup() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void Session::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  const winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
  if (master_ >= 0 && ioctl(master_, TIOCSWINSZ, &ws) != 0) {
    fail("TIOCSWINSZ");
  }
}

termios Session::modes() const {
  termios t{};
  if (tcgetattr(slave_, &t) != 0) {
    fail("tcgetattr");
  }
  return t;
}

Cell Session::cell(int col, int r) const {
  VTermScreenCell c{};
  Cell out;
  if (!vterm_screen_get_cell(screen_, VTermPos{r - 1, col - 1}, &c)) {
    return out;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
    appendutf8(out.text, c.chars[i]);
  }
  if (out.text.empty()) {
    out.text = " ";
  }
  out.defaultfg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
  if (VTERM_COLOR_IS_INDEXED(&c.fg)) {
    out.fgindex = c.fg.indexed.idx;
  }
  VTermColor rgb = c.fg;
  vterm_screen_convert_color_to_rgb(screen_, &rgb);
  out.red = rgb.rgb.red;
  out.green = rgb.rgb.green;
  out.blue = rgb.rgb.blue;
  out.defaultbg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
  if (VTERM_COLOR_IS_INDEXED(&c.bg)) {
    out.bgindex = c.bg.indexed.idx;
  }
  out.bold = c.attrs.bold != 0;
  out.reverse = c.attrs.reverse != 0;
  return out;
}

std::string Session::text(int col, int r, int width) const {
  std::string out;
  for (int x = col; x < col + width && x <= cols_; ++x) {
    out += cell(x, r).text;
  }
  return out;
}

std::string Session::row(int r) const {
  std::string out = text(1, r, cols_);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string Session::screendump() const {
  std::ostringstream out;
  for (int r = 1; r <= rows_; ++r) {
    out << (r < 10 ? " " : "") << r << "|" << row(r) << "\n";
  }
  return out.str();
}

std::pair<int, int> Session::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.col + 1, pos.row + 1};
}

int Session::onsettermprop(int prop, void* val, void* user) {
  auto* self = static_cast<Session*>(user);
  const auto* v = static_cast<VTermValue*>(val);
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    self->cursorvisible_ = v->boolean != 0;
  }
  if (prop == VTERM_PROP_ALTSCREEN) {
    self->altscreen_ = v->boolean != 0;
  }
  if (prop == VTERM_PROP_MOUSE) {
    self->vtermmouse_ = v->number;
  }
  return 1;
}

int Session::onbell(void* user) {
  ++static_cast<Session*>(user)->bells_;
  return 1;
}

// Answers to the terminal's queries (cursor position and the like).
void Session::onoutput(const char* s, size_t len, void* user) {
  static_cast<Session*>(user)->answer(std::string_view(s, len));
}

void Session::answer(std::string_view bytes) {
  if (options_.holdanswers) {
    heldanswers_ += bytes;
  } else if (master_ >= 0) {
    (void)!write(master_, bytes.data(), bytes.size());
  }
}

void Session::releaseanswers() {
  options_.holdanswers = false;
  answer(heldanswers_);
  heldanswers_.clear();
}

std::string modestring(const termios& t) {
  std::ostringstream out;
  out << std::hex << t.c_iflag << ':' << t.c_oflag << ':' << t.c_cflag << ':' << t.c_lflag;
  for (cc_t c : t.c_cc) {
    out << ':' << static_cast<unsigned>(c);
  }
  return out.str();
}

}  // namespace kvstage::e2e
