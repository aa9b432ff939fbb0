// A program run in a new pseudo-terminal of its own, on a terminal that
// libvterm plays (VirtualTerminal). This is what the end-to-end tests and the
// benchmark share; each adds its own way of waiting: the tests their standard
// output and error pipes, the benchmark its process descriptor and timings.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/pty/virtualterminal.h"

namespace kvstage::pty {

struct Program {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // NAME=value, the whole environment
  std::string cwd;                // empty: this process's own
  int out = -1;                   // standard output; -1: the terminal
  int err = -1;                   // standard error; -1: the terminal
  int in = -1;                    // standard input; -1: the terminal
};

// Errors throw std::runtime_error, with the system's reason.
[[noreturn]] void fail(const std::string& what);

// The strings as an argv or envp for exec: their pointers, then a null.
std::vector<char*> pointers(std::vector<std::string>& strings);

class Terminal {
 public:
  // A terminal of rows x cols; kitty: it has the kitty keyboard protocol;
  // withaltscreen false: it ignores the alternate screen.
  Terminal(int rows, int cols, bool kitty, bool withaltscreen = true);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Starts the program with the terminal as its controlling terminal and
  // standard input, in a session of its own, with no signal blocked or
  // ignored; returns once it runs the program. Throws when it cannot.
  pid_t start(const Program& program);

  // The terminal's side of the pseudo-terminal (-1 once closed) and the
  // program's side, which stays open to read the terminal's modes after the
  // program ends (a pty forgets them when its last user closes it) until
  // closeprogramside().
  int fd() const { return master_; }
  int programside() const { return slave_; }
  void closeprogramside();
  // Like a terminal window closed: the kernel hangs the program's side up.
  void hangup();

  // Reads what the program wrote that is there now, without waiting, and
  // passes each chunk to `read`, then to the screen; the terminal's
  // answers go back at once unless held. False once the program's side is
  // gone; the terminal's side is closed then.
  bool drain(const std::function<void(const char*, size_t)>& read = {});

  // Answers to the program's queries are kept back until releaseanswers(),
  // as over a slow connection.
  void holdanswers() { hold_ = true; }
  void releaseanswers();

  // Writes bytes to the terminal's side, as typed; returns how many it took.
  size_t trywrite(std::string_view bytes);

  // Like a terminal window changing size: the kernel sends SIGWINCH.
  void resize(int rows, int cols);
  // The terminal's modes as stty sees them.
  termios modes() const;

  VirtualTerminal& screen() { return screen_; }
  const VirtualTerminal& screen() const { return screen_; }

 private:
  void answer(std::string_view bytes);

  VirtualTerminal screen_;
  int master_ = -1;
  int slave_ = -1;
  bool hold_ = false;
  std::string held_;
};

}  // namespace kvstage::pty
