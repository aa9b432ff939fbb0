// The terminal the user started the program from, driven through ncurses.
#pragma once

#include <termios.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "screen/console/terminal.h"
#include "screen/terminal/framewriter.h"
#include "screen/terminal/inputqueue.h"

struct screen;  // ncurses' SCREEN

namespace kvstage {

class CursesTerminal : public Terminal {
 public:
  // With mouse false, the terminal is never asked to report the mouse.
  explicit CursesTerminal(bool mouse = true);
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;
  ~CursesTerminal() override;

  EnterResult enter() override;
  void leave() override;
  void show(const TextScreen& screen) override;
  InputEvent readinput() override;
  void beep() override;
  void suspend() override;
  void repaint() override;

 private:
  EnterResult startcurses();
  void takeover();
  void giveback();
  void release();
  void send(const std::string& bytes);
  void fitsize();
  std::optional<InputEvent> handlesignals();
  void stopinput(const std::string& before);

  FILE* tty_ = nullptr;
  ::screen* curses_ = nullptr;
  termios shell_{};  // the modes the terminal is given back in
  bool shellknown_ = false;
  bool alternate_ = false;  // the terminal has an alternate screen (smcup)
  std::string clear_;       // clears the screen where there is no alternate one
  std::unique_ptr<FrameWriter> writer_;
  const TextScreen* last_ = nullptr;  // the screen last shown, for repaints
  bool resized_ = false;              // the next show draws the whole screen
  std::optional<Resize> sizechange_;  // found after a suspend, for the next read
  InputQueue input_;
  int escdelay_ = 0;
};

}  // namespace kvstage
