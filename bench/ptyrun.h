// One program run in a pseudo-terminal of its own (tests/pty), timed from
// outside: when each chunk of its output arrived, what the screen shows, when
// the process ended and the CPU time it used. The terminal answers as a real
// one does: device attributes always, and, where it plays a terminal with the
// kitty keyboard protocol, that protocol's query, with its flags stacks kept
// and Esc sent as CSI 27 u while flag 1 is on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/pty/terminal.h"

namespace kvstage::bench {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct Launch {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;
  std::vector<std::string> env;  // NAME=value, the whole environment
  int rows = 50;
  int cols = 80;
  bool kitty = false;   // the terminal speaks the kitty keyboard protocol
  std::string input{};  // a file read as standard input; empty: the terminal
  bool errors = false;  // standard error on the terminal too, else thrown away
};

struct Ending {
  Clock::time_point at;  // when the process was seen to end
  double cpums = 0;      // user + system time of the process
  int status = 0;        // as wait4 gives it
  double peakmb = 0;     // the largest resident set the process had, in MB
};

class PtyRun {
 public:
  explicit PtyRun(const Launch& launch);
  ~PtyRun();
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  Clock::time_point started() const { return started_; }

  // Types bytes on the terminal's keyboard; returns when they were written.
  Clock::time_point send(std::string_view bytes);
  // Types a key as the terminal sends it in its current modes (an arrow key
  // differs in application cursor-key mode).
  enum class Key { up, down, esc, pgdn, pgup };
  Clock::time_point press(Key key);

  // Gives the terminal another size, as a user resizing its window does.
  void resize(int rows, int cols) { terminal_.resize(rows, cols); }

  // Reads output until done() holds; gives the time of the read that made it
  // hold, or nothing when the time ran out or the program closed the terminal.
  std::optional<Clock::time_point> until(const std::function<bool()>& done, Millis timeout);

  // Reads output until none has come for `silence`; gives the arrival time of
  // the last byte read, or nothing when no byte came at all.
  std::optional<Clock::time_point> quiet(Millis silence, Millis timeout);

  // Reads output until the process ends and reaps it.
  std::optional<Ending> waitexit(Millis timeout);

  size_t bytes() const { return bytes_; }

  // The kitty keyboard protocol as the program used it: whether it asked for
  // the flags, the flags now in force, and pushes not yet popped.
  bool askedflags() const { return kitty_ && terminal_.screen().kitty().queries() > 0; }
  int keyflags() const { return terminal_.screen().kittyflags(); }
  size_t pushed() const { return terminal_.screen().kitty().pushed(); }

  // The screen, by (column, row) from 1.
  std::string text(int col, int row, int width) const;
  std::pair<int, int> cursor() const;
  // The palette index of a cell's foreground, -1 for the default colour.
  int foreground(int col, int row) const;
  // Every cell of the screen, row by row: its character and its look.
  std::vector<uint64_t> cells() const;

 private:
  // Waits up to `wait` for output or the end of the process; false when
  // neither came.
  bool pump(Millis wait);
  void drain();

  bool kitty_;
  pty::Terminal terminal_;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  Clock::time_point started_;
  Clock::time_point lastread_;
  size_t bytes_ = 0;
  std::optional<Ending> ending_;
};

// The fewest bytes any program could send to turn screen `from` into `to`
// (as cells() gives them): the UTF-8 bytes of every changed cell that is not
// blank. Blanks are left out, since one control sequence can erase many.
size_t textbytes(const std::vector<uint64_t>& from, const std::vector<uint64_t>& to);

// Runs a program with its output thrown away: its wall-clock time from the
// fork to the reaped end, and its CPU time (user + system), in milliseconds.
struct Timed {
  double wallms;
  double cpums;
};
Timed timedrun(const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace kvstage::bench
