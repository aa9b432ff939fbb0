// What the console needs of a terminal: show a text screen, read what the
// user does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "screen/console/textscreen.h"
#include "system/environment.h"
#include "system/failure.h"

namespace kvstage {

// A key: its BIOS key code. A wheel notch comes as Up or Down.
struct KeyPress {
  uint16_t key = 0;
  bool operator==(const KeyPress&) const = default;
};

// Where and when a mouse button went down: column and row from 1, and a
// steady clock in milliseconds, for telling a double click.
struct MouseClick {
  int x = 0;
  int y = 0;
  int64_t millis = 0;
  bool operator==(const MouseClick&) const = default;
};

// A signal asked the program to end: its number.
struct StopSignal {
  int signal = 0;
  bool operator==(const StopSignal&) const = default;
};

// Ctrl-Z or SIGTSTP: the program is to stop for job control (see
// Terminal::suspend).
struct SuspendRequest {
  bool operator==(const SuspendRequest&) const = default;
};

// The terminal changed size, or the program was continued after a stop it
// did not ask for and the terminal may show anything meanwhile: rows and
// columns are its size now. What it showed is as good as lost.
struct Resize {
  int rows = 0;
  int cols = 0;
  bool operator==(const Resize&) const = default;
};

// What reading the terminal's input found.
using InputEvent = std::variant<KeyPress, MouseClick, StopSignal, SuspendRequest, Resize>;

// What taking the terminal over came to: its rows and columns, or why it
// cannot be used.
class EnterResult {
 public:
  static EnterResult taken(int rows, int cols = kColumns) { return EnterResult(Size{rows, cols}); }
  static EnterResult refused(Failure why) { return EnterResult(why); }

  bool ok() const { return std::holds_alternative<Size>(value_); }
  // Only when ok().
  int rows() const { return std::get<Size>(value_).rows; }
  int cols() const { return std::get<Size>(value_).cols; }
  // Only when not ok().
  Failure error() const { return std::get<Failure>(value_); }

 private:
  struct Size {
    int rows;
    int cols;
  };
  explicit EnterResult(Size size) : value_(size) {}
  explicit EnterResult(Failure why) : value_(why) {}
  std::variant<Size, Failure> value_;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Takes the terminal over for full-screen use and says how many rows and
  // columns it has; or says why it cannot show a screen of at least kColumns
  // columns and kMinRows rows, and changes nothing.
  virtual EnterResult enter() = 0;

  // Why enter failed, in the words the user is told.
  virtual std::string explain(Failure failure) const = 0;

  // Gives the terminal back as enter found it.
  virtual void leave() = 0;

  // Brings the terminal up to date with screen, sending only what changed:
  // one frame, and nothing else in its bytes.
  virtual void show(const TextScreen& screen) = 0;

  // Waits for the next thing the user or the system does: a key, a click, a
  // stop signal, a suspend request or a resize. Once a stop signal came,
  // every read returns it.
  virtual InputEvent readinput() = 0;

  virtual void beep() = 0;

  // After a SuspendRequest: gives the terminal back as leave does, stops the
  // process until it is continued, then takes the terminal again and repaints
  // the screen last shown.
  virtual void suspend() = 0;

  // Draws the whole screen last shown again, whatever the terminal shows now.
  virtual void repaint() = 0;
};

// The terminal the user started the program from, as the terminal driver
// shows and reads it; with mouse false it is never asked to report the mouse.
// The driver (screen/terminal/, through the terminfo library) defines it and
// only the program itself links that: tests give the console terminals of
// their own.
std::unique_ptr<Terminal> userterminal(bool mouse, const Environment& environment);

}  // namespace kvstage
