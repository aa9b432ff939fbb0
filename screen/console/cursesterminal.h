// The terminal the user started the program from, driven through ncurses.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "screen/console/framewriter.h"
#include "screen/console/terminal.h"

struct screen;  // ncurses' SCREEN

namespace kvstage {

class CursesTerminal : public Terminal {
 public:
  CursesTerminal() = default;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;
  ~CursesTerminal() override;

  bool enter(int& rows, std::string& error) override;
  void leave() override;
  void show(const TextScreen& screen) override;
  uint16_t readkey() override;
  int stopsignal() const override;
  void beep() override;
  void suspend() override;
  void repaint() override;

 private:
  bool opentty(std::string& error);
  bool startcurses(int& rows, std::string& error);
  void takeover();
  void giveback();
  void release();
  TerminalCodes terminalcodes() const;
  Palette palette() const;
  void send(const std::string& bytes);
  void resized();
  uint16_t escapekey();
  uint16_t handlesignals();

  FILE* tty_ = nullptr;
  ::screen* curses_ = nullptr;
  bool utf8_ = false;
  int colours_ = 0;
  termios shell_{};  // the modes the terminal is given back in
  bool shellknown_ = false;
  bool alternate_ = false;  // the terminal has an alternate screen (smcup)
  std::unique_ptr<FrameWriter> writer_;
  const TextScreen* last_ = nullptr;  // the screen last shown, for repaints
};

}  // namespace kvstage
