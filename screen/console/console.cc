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
    if (!shown_) {
      const EnterResult entered = terminal_.enter();
      if (!entered.ok()) {
        error_ = entered.error();
        return false;
      }
      terminalrows_ = entered.rows();
    }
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
  // One pass for the short pieces the screen is made of; a second only for
  // text longer than the buffer.
  char buffer[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string longer;
  const char* text = buffer;
  if (n > 0 && static_cast<size_t>(n) >= sizeof buffer) {
    longer.resize(static_cast<size_t>(n));
    std::vsnprintf(longer.data(), longer.size() + 1, format, again);
    text = longer.data();
  }
  va_end(again);
  // The length, not a NUL, ends the text: "%c" may write a NUL byte.
  for (int i = 0; i < n; ++i) put(static_cast<unsigned char>(text[i]));
}

InputEvent Console::readinput() {
  if (shown_) terminal_.show(screen_);
  return terminal_.readinput();
}

uint16_t Console::bioskey(int /*command*/) {
  const InputEvent event = readinput();
  const auto* press = std::get_if<KeyPress>(&event);
  return press != nullptr ? press->key : 0;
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
