// What the console needs of a terminal: show a text screen, read a key.
#pragma once

#include <cstdint>
#include <string>

#include "screen/console/textscreen.h"

namespace kvstage {

// Where and when a mouse button went down: column and row from 1, and a
// steady clock in milliseconds, for telling a double click.
struct MouseClick {
  int x = 0;
  int y = 0;
  int64_t millis = 0;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Takes the terminal over for full-screen use. Stores its row count in
  // rows and returns true, or stores why it cannot show an 80-column screen
  // of at least kMinRows rows in error, changes nothing and returns false.
  virtual bool enter(int& rows, std::string& error) = 0;

  // Gives the terminal back as enter found it.
  virtual void leave() = 0;

  // Brings the terminal up to date with screen, sending only what changed.
  virtual void show(const TextScreen& screen) = 0;

  // Waits for a key and returns its BIOS key code; returns 0 when a stop
  // signal arrived instead (see stopsignal).
  virtual uint16_t readkey() = 0;

  // The number of the signal that asked the program to stop, or 0.
  virtual int stopsignal() const = 0;

  virtual void beep() = 0;

  // The press that the last kKeyMouse reported.
  virtual MouseClick lastclick() const { return {}; }

  // After kKeySuspend: gives the terminal back as leave does, stops the
  // process until it is continued, then takes the terminal again and repaints
  // the screen last shown.
  virtual void suspend() {}

  // Draws the whole screen last shown again, whatever the terminal shows now.
  virtual void repaint() {}
};

}  // namespace kvstage
