/*
 * Runs a program on a pseudo-terminal for a test, feeds it keys and collects what it writes. A
 * session starts its program on construction; from then on output moves only when the test calls
 * something that reads, such as a wait, a settle or a send that finds the terminal full. Terminal
 * bytes, standard output and standard error pile up in separate buffers, and each pipe is closed
 * and set to -1 at its end. The exit status is collected once and kept, and it decides whether the
 * process may still be signalled.
 */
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

using pty::fail;

// Keeps the flags already set. readsome depends on this: it reads until EAGAIN, so on a blocking
// descriptor it would hang once the data ran out.
void nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there without blocking; false at the end of the stream.
bool readsome(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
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

// For digits 0 to 9: 5 gives ESC O u, as 'p' + 5 is 'u'.
std::string keys::keypaddigit(int digit) {
  return std::string("\x1bO") + static_cast<char>('p' + digit);
}

// Button 0 at column 12, row 5 gives ESC [<0;12;5M. The numbers are decimal text, so large columns
// fit.
std::string keys::sgrpress(int button, int col, int row) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col) + ";" + std::to_string(row) +
         "M";
}

std::string keys::sgrrelease(int button, int col, int row) {
  std::string report = sgrpress(button, col, row);
  report.back() = 'm';
  return report;
}

// Each value travels as one byte, 32 added: column 10 is sent as 42, '*'. Past 223 the sum no
// longer fits a byte.
std::string keys::x10press(int button, int col, int row) {
  return std::string("\x1b[M") + static_cast<char>(32 + button) + static_cast<char>(32 + col) +
         static_cast<char>(32 + row);
}

// Button code 3 stands for a release, so the report does not tell which button was let go.
std::string keys::x10release(int col, int row) { return x10press(3, col, row); }

// The terminal is built from options_, not from the parameter, which has been moved from; options_
// must therefore stay declared before terminal_. Both query settings are made before start(), so
// that they hold for the program's first query.
Session::Session(Options options)
    : options_(std::move(options)),
      terminal_(options_.rows, options_.cols, options_.kitty, options_.altscreen) {
  if (options_.holdanswers) {
    terminal_.holdanswers();
  }
  terminal_.screen().restorecursoratquery(options_.restorecursoratquery);
  start();
}

Session::~Session() {
  // A program still running is killed and then waited for, so no test leaves a process or a zombie
  // behind.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  for (int fd : {outpipe_, errpipe_}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

void Session::start() {
  // Taken before the program runs, while it cannot have changed the modes yet.
  startmodes_ = terminal_.modes();
  // Stays -1 unless standard output is a pipe; outpipe_ is then -1 too, and the reading code skips
  // it.
  int out[2] = {-1, -1};
  int err[2];
  if (options_.output == Output::pipe && pipe2(out, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  pty::Program program;
  program.out = out[1];
  if (options_.output == Output::file) {
    program.out = open(options_.outputfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (program.out < 0) {
      fail("open " + options_.outputfile);
    }
  }
  program.err = err[1];
  program.cwd = options_.cwd;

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
  for (const auto& var : vars) {
    std::string entry = var.first;
    entry += '=';
    // The prefix includes the '=', so a new PATH replaces "PATH=..." but leaves a name such as
    // PATHX alone.
    std::erase_if(program.env, [&](const std::string& e) { return e.starts_with(entry); });
    entry += var.second;
    program.env.push_back(std::move(entry));
  }
  program.argv.push_back(options_.program);
  program.argv.insert(program.argv.end(), options_.args.begin(), options_.args.end());

  pid_ = terminal_.start(program);
  // The parent must give up its copies of the write ends: while one is open, the pipes never
  // report their end.
  close(err[1]);
  if (program.out >= 0) {
    close(program.out);
  }
  errpipe_ = err[0];
  outpipe_ = out[0];
  nonblocking(errpipe_);
  if (outpipe_ >= 0) {
    nonblocking(outpipe_);
  }
}

// Waits for output at most once and takes in what is there. True means new bytes came; a stream
// that merely closed gives false, as do a timeout and an interrupted poll.
bool Session::pump(Millis timeout) {
  pollfd fds[3];
  int count = 0;
  for (int fd : {terminal_.fd(), outpipe_, errpipe_}) {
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
  if (terminal_.fd() >= 0) {
    terminal_.drain([this](const char* d, size_t n) { ptybytes_.append(d, n); });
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

// Does nothing once a status is held, since the pid may by then belong to another process. Without
// block, waitpid gives 0 for a program still running and status_ stays empty.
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
  // An exit with 147 gives code 147 and signal 0; death by SIGTERM gives code -1 and signal 15.
  s.code = s.exited ? WEXITSTATUS(wstatus) : -1;
  s.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  status_ = s;
}

void Session::send(std::string_view bytes) {
  writeall(terminal_.fd(), bytes, "write to the terminal");
}

void Session::scribble(std::string_view bytes) {
  writeall(terminal_.programside(), bytes, "write to the terminal's program side");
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
    // A write may take only part of the bytes; the rest goes in the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

size_t Session::trysend(std::string_view bytes) { return terminal_.trywrite(bytes); }

// The predicate is tested after a drain and at least once, even with no time left.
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
    // With every stream closed and the program reaped, no more output can come, so the last answer
    // is given without waiting out the timeout.
    if (terminal_.fd() < 0 && outpipe_ < 0 && errpipe_ < 0) {
      reap(false);
      if (status_) {
        return pred();
      }
    }
    // Short slices, so that a predicate about something other than output, such as a file
    // appearing, is tested again soon.
    pump(std::min(left, Millis{20}));
  }
}

bool Session::waitfortext(int r, std::string_view text, Millis timeout) {
  return waitfor([&] { return row(r).find(text) != std::string::npos; }, timeout);
}

// Returns once a wait of `quiet` brings no bytes; kTimeout bounds it for a program that never
// stops writing.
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
    // Reading goes on during the wait, as a program blocked on a full pipe would never exit.
    if (!pump(std::min(left, Millis{10}))) {
      // Nothing to read: the streams may all be closed, so poll returns at once.
      if (terminal_.fd() < 0 && outpipe_ < 0 && errpipe_ < 0) {
        pollfd none{};
        // Polling no descriptors is just a 5 ms sleep, which keeps the loop from spinning.
        poll(&none, 0, 5);
      }
    }
  }
  // Picks up what the program wrote between the last read and its exit.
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

void Session::hangup() { terminal_.hangup(); }

void Session::resize(int rows, int cols) { terminal_.resize(rows, cols); }

termios Session::modes() const { return terminal_.modes(); }

Cell Session::cell(int col, int r) const { return screen().cell(col, r); }

std::string Session::text(int col, int r, int width) const { return screen().text(col, r, width); }

std::string Session::row(int r) const { return screen().row(r); }

std::string Session::screendump() const {
  std::ostringstream out;
  for (int r = 1; r <= rows(); ++r) {
    out << (r < 10 ? " " : "") << r << "|" << row(r) << "\n";
  }
  return out.str();
}

void Session::releaseanswers() { terminal_.releaseanswers(); }

// Flags and control characters in hex, joined by colons, so that two sets of modes can be compared
// and printed as text. Line speeds are not included.
std::string modestring(const termios& t) {
  std::ostringstream out;
  out << std::hex << t.c_iflag << ':' << t.c_oflag << ':' << t.c_cflag << ':' << t.c_lflag;
  for (cc_t c : t.c_cc) {
    out << ':' << static_cast<unsigned>(c);
  }
  return out.str();
}

}  // namespace kvstage::e2e
