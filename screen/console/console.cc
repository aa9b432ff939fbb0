#include "screen/console/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kvstage {

int tallmoderows(int terminalrows) {
  for (const int rows : {50, 43, 25}) {
    if (terminalrows >= rows) return rows;
  }
  return terminalrows;
}

bool Console::textmode(int mode) {
  int rows = 25;
  if (mode == 64 && !shown_) {
    if (!terminal_.enter(rows, error_)) return false;
    shown_ = true;
    rows = tallmoderows(rows);
  } else if (mode != 64 && shown_) {
    terminal_.leave();
    shown_ = false;
  }
  if (mode != 64) rows = 25;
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
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  const char* text = small;
  std::vector<char> large;
  if (static_cast<size_t>(n) >= sizeof small) {
    large.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    text = large.data();
  }
  va_end(again);
  // The length, not the NUL, ends the text: "%c" may write a NUL byte.
  for (int i = 0; i < n; ++i) put(static_cast<unsigned char>(text[i]));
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
