#include "screen/console/console.h"

#include <cstdarg>
#include <cstdio>

namespace kvstage {

int tallmoderows(int terminalrows) {
  for (const int rows : {50, 43, 25}) {
    if (terminalrows >= rows) return rows;
  }
  return terminalrows;
}

bool Console::textmode(int mode) {
  int rows = 25;
  if (mode == 64) {
    if (!shown_ && !terminal_.enter(terminalrows_, error_)) return false;
    shown_ = true;
    rows = tallmoderows(terminalrows_);
  } else if (shown_) {
    terminal_.leave();
    shown_ = false;
  }
  screen_ = TextScreen(rows);
  colour_ = kNormalColour;
  return true;
}

void Console::clrscr() {
  screen_.fill(blank());
  screen_.cursorx = 1;
  screen_.cursory = 1;
}

void Console::gotoxy(int x, int y) {
  if (x < 1 || x > kColumns || y < 1 || y > screen_.rows()) return;
  screen_.cursorx = x;
  screen_.cursory = y;
}

void Console::cprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n <= 0) return;
  std::string text(static_cast<size_t>(n), '\0');
  va_start(args, format);
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  // The length, not a NUL, ends the text: "%c" may write a NUL byte.
  for (const char c : text) put(static_cast<unsigned char>(c));
}

uint16_t Console::bioskey(int /*command*/) {
  if (shown_) terminal_.show(screen_);
  return terminal_.readkey();
}

void Console::newline() {
  if (screen_.cursory < screen_.rows()) {
    ++screen_.cursory;
  } else {
    screen_.scrollup(blank());
  }
}

void Console::put(unsigned char c) {
  switch (c) {
    case '\n':
      newline();
      return;
    case '\r':
      screen_.cursorx = 1;
      return;
    case 7:
      if (shown_) terminal_.beep();
      return;
    case 8:
      if (screen_.cursorx > 1) --screen_.cursorx;
      return;
    default:
      break;
  }
  screen_.at(screen_.cursorx, screen_.cursory) = Cell{c, colour_};
  if (++screen_.cursorx > kColumns) {
    screen_.cursorx = 1;
    newline();
  }
}

}  // namespace kvstage
