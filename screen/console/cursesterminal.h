// The terminal the user started the program from, driven through ncurses.
#pragma once

#include <csignal>
#include <cstdio>
#include <vector>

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

 private:
  bool opentty(std::string& error);
  bool startcurses(int& rows, std::string& error);
  void forget();
  void release();
  void setupcolours();
  void draw(const TextScreen& screen);
  void resized();
  uint16_t escapekey();
  void handlesignals();

  FILE* tty_ = nullptr;
  ::screen* curses_ = nullptr;
  bool utf8_ = false;
  int colours_ = 0;
  int cursor_ = -1;          // the visibility last sent
  std::vector<Cell> shown_;  // what the terminal shows, by row and column
  int shownrows_ = 0;
  const TextScreen* last_ = nullptr;  // the screen last shown, for repaints
};

}  // namespace kvstage
