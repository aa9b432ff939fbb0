// End-to-end harness: runs a program in a new pseudo-terminal and reads the
// terminal back through libvterm, as a user would see it. Positions are
// (column, row), counted from 1, as on the selector screen.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/gamedir.h"
#include "tests/pty/terminal.h"

namespace kvstage::e2e {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Generous: only there to stop a hung test, also under the sanitizers.
constexpr Millis kTimeout{10000};

// Where the program's standard output goes.
enum class Output { pty, pipe, file };

struct Options {
  std::string program;
  std::vector<std::string> args;
  int rows = 50;
  int cols = 80;
  std::string term = "xterm-256color";                   // empty: TERM unset
  std::string locale = "C.UTF-8";                        // LANG and LC_ALL; empty: both unset
  std::vector<std::pair<std::string, std::string>> env;  // extra variables
  std::string cwd;                                       // empty: the test's own
  Output output = Output::pipe;
  std::string outputfile;  // for Output::file
  // Answers the kitty keyboard protocol's flags query (CSI ? u) as kitty
  // does; otherwise the terminal answers only the device attributes.
  bool kitty = false;
  // Takes the kitty flags query (CSI ? u) for "restore the cursor", as st
  // does, and answers only the device attributes.
  bool restorecursoratquery = false;
  // Keeps the terminal's answers to queries back until releaseanswers(), as
  // a slow connection would.
  bool holdanswers = false;
  // False: the terminal ignores the alternate screen, as GNU screen does
  // unless told otherwise.
  bool altscreen = true;
};

// The keys as a terminal sends them.
namespace keys {
constexpr std::string_view esc = "\x1b";
constexpr std::string_view enter = "\r";
constexpr std::string_view backspace = "\x7f";  // DEL, as most terminals send it
constexpr std::string_view ctrlh = "\x08";
constexpr std::string_view up = "\x1b[A";  // normal cursor-key mode
constexpr std::string_view down = "\x1b[B";
constexpr std::string_view appup = "\x1bOA";  // application cursor-key mode
constexpr std::string_view appdown = "\x1bOB";
constexpr std::string_view keypadenter = "\x1bOM";  // application keypad mode
std::string keypaddigit(int digit);                 // application keypad mode
// Mouse reports, columns and rows from 1: xterm's SGR form (mode 1006) and
// the older three-byte form. Button 0 is the left one, 64 and 65 the wheel.
std::string sgrpress(int button, int col, int row);
std::string sgrrelease(int button, int col, int row);
std::string x10press(int button, int col, int row);
std::string x10release(int col, int row);
// Keys as the kitty keyboard protocol sends them with flag 1 pushed.
constexpr std::string_view kittyesc = "\x1b[27u";
}  // namespace keys

using Cell = pty::Cell;

struct ExitStatus {
  bool exited = false;  // normal exit with code; otherwise killed by signal
  int code = -1;
  int signal = 0;
};

class Session {
 public:
  explicit Session(Options options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Types raw bytes on the terminal's keyboard.
  void send(std::string_view bytes);
  // Writes bytes to the terminal as another program on it would, past the
  // program under test.
  void scribble(std::string_view bytes);
  // Types what the terminal takes now, without waiting for a program that
  // no longer reads; returns how many bytes that was.
  size_t trysend(std::string_view bytes);

  // Reads what the program wrote until pred holds or the time is up.
  bool waitfor(const std::function<bool()>& pred, Millis timeout = kTimeout);
  // Row `row` holds `text` somewhere.
  bool waitfortext(int row, std::string_view text, Millis timeout = kTimeout);
  // Reads until the terminal has been silent for `quiet`.
  void settle(Millis quiet = Millis{100});

  // The screen: a row's text (UTF-8, trailing blanks dropped), one cell.
  std::string row(int row) const;
  std::string text(int col, int row, int width) const;
  Cell cell(int col, int row) const;
  std::string screendump() const;  // every row, for failure messages
  int rows() const { return screen().rows(); }
  int cols() const { return screen().cols(); }
  std::pair<int, int> cursor() const { return screen().cursor(); }  // (column, row)
  bool cursorvisible() const { return screen().cursorvisible(); }
  bool altscreen() const { return screen().altscreen(); }
  int bells() const { return screen().bells(); }

  // DEC private modes (CSI ? n h / l) as the program left them, such as the
  // mouse's 1000, 1002, 1003 and 1006; and libvterm's own view of mouse
  // reporting (VTermProp's mouse values, 0 for none).
  bool decmode(int mode) const { return screen().decmode(mode); }
  bool mousereporting() const { return decmode(1000) || decmode(1002) || decmode(1003); }
  int vtermmouse() const { return screen().vtermmouse(); }
  // The kitty keyboard protocol: the flags in force on the screen in use
  // (each screen has its own stack), and the requests seen.
  int kittyflags() const { return screen().kittyflags(); }
  size_t kittystacks() const { return screen().kitty().pushed(); }
  int kittyqueries() const { return screen().kitty().queries(); }
  int kittypushes() const { return screen().kitty().pushes(); }
  int kittypops() const { return screen().kitty().pops(); }
  int attributequeries() const { return screen().attributequeries(); }
  // Sends the answers held back so far; from now on answers go at once.
  void releaseanswers();

  // Bytes the program wrote to the terminal: all of them, and since mark().
  const std::string& ptybytes() const { return ptybytes_; }
  size_t bytes() const { return ptybytes_.size(); }
  void mark() { mark_ = ptybytes_.size(); }
  size_t bytessincemark() const { return ptybytes_.size() - mark_; }
  std::string_view sincemark() const { return std::string_view(ptybytes_).substr(mark_); }

  // Standard output (byte exact) when a pipe, standard error always.
  const std::string& stdoutbytes() const { return stdout_; }
  const std::string& stderrtext() const { return stderr_; }

  std::optional<ExitStatus> waitexit(Millis timeout = kTimeout);
  bool running();
  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Like a terminal window changing size: the kernel sends SIGWINCH.
  void resize(int rows, int cols);
  // Like a terminal window closed: the terminal's side of the pseudo-terminal
  // goes away and the kernel hangs the program's side up.
  void hangup();
  // The terminal's modes, as stty sees them: now, and as the program found
  // them when it started.
  termios modes() const;
  const termios& startmodes() const { return startmodes_; }

 private:
  const pty::VirtualTerminal& screen() const { return terminal_.screen(); }
  void start();
  bool pump(Millis timeout);  // true when anything was read
  void reap(bool block);
  void drain();
  void writeall(int fd, std::string_view bytes, const char* what);

  Options options_;
  pty::Terminal terminal_;
  termios startmodes_{};
  int outpipe_ = -1;
  int errpipe_ = -1;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::string ptybytes_;
  size_t mark_ = 0;
  std::string stdout_;
  std::string stderr_;
};

// termios fields that matter to a user, in one comparable line like stty -g.
std::string modestring(const termios& t);

using fixture::GameDir;

}  // namespace kvstage::e2e
