// The terminal the user started the program from, driven through its
// terminfo description (ncurses' terminfo library).
#pragma once

#include <termios.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>

#include "screen/console/terminal.h"
#include "screen/terminal/framewriter.h"
#include "screen/terminal/inputqueue.h"
#include "screen/terminal/terminfocodes.h"
#include "screen/terminal/ttychoice.h"
#include "screen/terminal/ttymodes.h"

namespace kvstage {

class TtyTerminal : public Terminal {
 public:
  // With mouse false, the terminal is never asked to report the mouse. The
  // terminal's variables (TERM, NO_COLOR, ESCDELAY, ...) are read from
  // environment, which outlives it.
  TtyTerminal(bool mouse, const Environment& environment);
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;
  ~TtyTerminal() override;

  EnterResult enter() override;
  std::string explain(Failure failure) const override;
  void leave() override;
  void show(const TextScreen& screen) override;
  InputEvent readinput() override;
  void beep() override;
  void suspend() override;
  void repaint() override;

 private:
  EnterResult startterminal();
  void takeover(bool first);
  void takeback(std::optional<Resize> small);
  const ScreenModes& screenmodes();
  void setselectormodes();
  void giveback();
  void release();
  void send(const std::string& bytes);
  void fitsize();
  std::optional<InputEvent> handlesignals();
  void stopinput(const std::string& before, const std::string& after);
  void waitanswers();

  FILE* tty_ = nullptr;
  bool taken_ = false;  // the terminal is set up and shows the selector
  int rows_ = 0;
  int cols_ = 0;
  bool keypadon_ = false;  // the keypad sends what the description names
  ScreenModes modes_;      // for a terminal of modesrows_ rows
  int modesrows_ = -1;
  // Kept from the first start on, whatever a game left: the modes the
  // terminal is given back in, and whether it has the kitty protocol.
  bool started_ = false;
  termios shell_{};
  bool shellknown_ = false;
  bool kitty_ = false;
  bool alternate_ = false;  // the terminal has an alternate screen (smcup)
  std::string clear_;       // clears the screen where there is no alternate one
  std::unique_ptr<FrameWriter> writer_;
  const TextScreen* last_ = nullptr;  // the screen last shown, for repaints
  bool resized_ = false;              // the next show is at a new size
  bool unknown_ = false;              // and the terminal may show anything: all is drawn
  std::optional<Resize> sizechange_;  // found after a suspend, for the next read
  const Environment& environment_;
  InputQueue input_;
  int escdelay_ = 0;
  // What the last refusal found: each place a terminal was looked for, and
  // the size of one too small.
  std::array<TtyProbe, kTtySources> places_{};
  WindowSize refusedsize_{};
};

}  // namespace kvstage
