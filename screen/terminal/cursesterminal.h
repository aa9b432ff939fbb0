// The terminal the user started the program from, driven through ncurses.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "screen/console/terminal.h"
#include "screen/terminal/framewriter.h"
#include "screen/terminal/keydecoder.h"

struct screen;  // ncurses' SCREEN

namespace kvstage {

class CursesTerminal : public Terminal {
 public:
  // With mouse false, the terminal is never asked to report the mouse.
  explicit CursesTerminal(bool mouse = true) : mouse_(mouse) {}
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
  bool opentty(std::string& error);
  EnterResult startcurses();
  void takeover();
  void giveback();
  void release();
  TerminalCodes terminalcodes() const;
  Palette palette() const;
  void send(const std::string& bytes);
  void fitsize();
  std::optional<InputEvent> handlesignals();
  void startinput();
  std::string queries();
  void stopinput(const std::string& before);
  enum class Wait { input, signal, timeout };
  Wait waitinput(int timeoutms, bool takesignals = true);
  std::optional<InputEvent> takeevent(const KeyEvent& event);
  bool signalkey(uint8_t byte);

  FILE* tty_ = nullptr;
  ::screen* curses_ = nullptr;
  bool utf8_ = false;
  int colours_ = 0;  // the colours drawn with, after NO_COLOR
  termios shell_{};  // the modes the terminal is given back in
  bool shellknown_ = false;
  bool alternate_ = false;  // the terminal has an alternate screen (smcup)
  std::unique_ptr<FrameWriter> writer_;
  const TextScreen* last_ = nullptr;  // the screen last shown, for repaints

  // Input: what the terminal sends, decoded; the mouse; the kitty keyboard
  // protocol's flags, pushed only when the terminal answered their query.
  KeyDecoder decoder_;
  std::vector<KeyEvent> events_;  // decoded; those before taken_ are read
  size_t taken_ = 0;
  std::optional<InputEvent> signalled_;  // what a signal asked for, before the events
  int escdelay_ = 0;
  bool mouse_ = true;
  bool asked_ = false;      // the queries went out after the first frame
  bool answering_ = false;  // the device attributes' answer is still to come
  bool kitty_ = false;      // flag 1 pushed
};

}  // namespace kvstage
