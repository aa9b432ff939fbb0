/*
 * Opens a pseudo-terminal pair, forks a program onto one side and carries bytes between the other
 * side and the screen. Output goes through drain() into screen_, and the answers this yields go
 * back through answer() to the program, or into held_ while they are held. start() makes the
 * terminal's side non-blocking, and drain() counts on that to return when nothing is left to read.
 * A descriptor of -1 means that side is closed.
 */
#include "tests/pty/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kvstage::pty {

namespace {

winsize size(int rows, int cols) {
  return winsize{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
}

}  // namespace

// Reads errno, so call it straight after the failing call, or set errno first as start() does with
// the child's error.
void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The pointers lead into the strings' own buffers: the vector must outlive the result and stay
// unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Terminal::Terminal(int rows, int cols, bool kitty, bool withaltscreen)
    : screen_(rows, cols, kitty, withaltscreen) {
  // O_CLOEXEC keeps the program from inheriting the terminal's side; a copy there would keep the
  // pair open after hangup().
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    fail("posix_openpt");
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    fail("ptsname");
  }
  const winsize ws = size(rows, cols);
  // Set before any program starts, so that the first size it asks for is already right.
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) {
    fail("TIOCSWINSZ");
  }
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    fail(std::string("open ") + name);
  }
}

Terminal::~Terminal() {
  for (const int fd : {master_, slave_}) {
    if (fd >= 0) close(fd);
  }
}

pid_t Terminal::start(const Program& program) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> args = program.argv;
  std::vector<std::string> env = program.env;
  const std::vector<char*> argv = pointers(args);
  const std::vector<char*> envp = pointers(env);
  const int in = program.in >= 0 ? program.in : slave_;
  const int out = program.out >= 0 ? program.out : slave_;
  const int err = program.err >= 0 ? program.err : slave_;
  int execerr[2];
  // Tells whether exec worked: success closes the write end and the parent reads 0 bytes, failure
  // sends errno. For a missing path the child writes ENOENT and start() throws "No such file or
  // directory".
  if (pipe2(execerr, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  const pid_t pid = fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    // The signal mask and ignored signals survive exec, so both are reset here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH}) {
      ::signal(sig, SIG_DFL);
    }
    // setsid() comes first, since only a session leader can take a controlling terminal. The
    // copies dup2 makes on 0 to 2 lose close-on-exec and so reach the program.
    if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || (!program.cwd.empty() && chdir(program.cwd.c_str()) != 0)) {
      const int e = errno;
      (void)!write(execerr[1], &e, sizeof e);
      // _exit, not exit: the parent's exit handlers and unflushed buffers were copied by the fork
      // and must not run or be written twice.
      _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    const int e = errno;
    (void)!write(execerr[1], &e, sizeof e);
    _exit(127);
  }
  // Must come before the read, which would otherwise never see the end of the pipe.
  close(execerr[1]);
  int childerr = 0;
  ssize_t n = 0;
  do {
    n = read(execerr[0], &childerr, sizeof childerr);
  } while (n < 0 && errno == EINTR);
  close(execerr[0]);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (n > 0) {
    // Reaps the failed child, so no zombie stays behind the exception.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = childerr;
    fail("cannot start " + program.argv[0]);
  }
  return pid;
}

// While slave_ is open this process itself holds the program's side, so drain() keeps returning
// true even after the program has ended.
void Terminal::closeprogramside() {
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
}

void Terminal::hangup() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

bool Terminal::drain(const std::function<void(const char*, size_t)>& read) {
  char buf[16384];
  while (master_ >= 0) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      if (read) read(buf, static_cast<size_t>(n));  // first, for the time it came
      screen_.write(buf, static_cast<size_t>(n));
      answer(screen_.takeanswers());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more for now, but the program's side is still open.
    if (n < 0 && errno == EAGAIN) return true;
    hangup();  // 0 or EIO: every holder of the program's side is gone
  }
  return false;
}

// The answers go back at once, as a terminal sends them; a program that has
// gone no longer reads them.
void Terminal::answer(std::string_view bytes) {
  if (hold_) {
    held_ += bytes;
    return;
  }
  while (!bytes.empty() && master_ >= 0) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a program that reads no more input loses the rest
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Terminal::releaseanswers() {
  // Cleared first, or answer() would put the bytes straight back into held_.
  hold_ = false;
  answer(std::exchange(held_, std::string()));
}

// One attempt only: a closed side, an error or a full buffer gives 0, and a partial write leaves
// the rest to the caller.
size_t Terminal::trywrite(std::string_view bytes) {
  const ssize_t n = master_ < 0 ? -1 : write(master_, bytes.data(), bytes.size());
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// After a hang-up the screen still changes size; only the kernel is not told.
void Terminal::resize(int rows, int cols) {
  screen_.resize(rows, cols);
  const winsize ws = size(rows, cols);
  if (master_ >= 0 && ioctl(master_, TIOCSWINSZ, &ws) != 0) {
    fail("TIOCSWINSZ");
  }
}

// Needs slave_, so it throws after closeprogramside().
termios Terminal::modes() const {
  termios t{};
  if (tcgetattr(slave_, &t) != 0) {
    fail("tcgetattr");
  }
  return t;
}

}  // namespace kvstage::pty
