#include "screen/console/console.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kvstage {

bool Console::enter() {
  if (!shown_) {
    const EnterResult entered = terminal_.enter();
    if (!entered.ok()) {
      error_ = entered.error();
      return false;
    }
    terminalrows_ = entered.rows();
    terminalcols_ = entered.cols();
  }
  shown_ = true;
  resize(terminalrows_, terminalcols_);  // every cell: a terminal has no fixed modes
  return true;
}

void Console::leave() {
  if (shown_) {
    terminal_.leave();
    shown_ = false;
  }
  resize(25);
}

void Console::clrscr() {
  screen_.fill(blank());
  characters_ = false;
  screen_.cursorx = 1;
  screen_.cursory = 1;
}

void Console::gotoxy(int x, int y) {
  if (x < 1 || x > screen_.cols() || y < 1 || y > screen_.rows()) return;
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
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string longer;
  const char* text = buffer;
  if (n > 0 && static_cast<size_t>(n) >= sizeof buffer) {
    longer.resize(static_cast<size_t>(n));
    // The extra byte is for the terminator, which lands on the string's own closing NUL.
    std::vsnprintf(longer.data(), longer.size() + 1, format, again);
    text = longer.data();
  }
  va_end(again);
  // The length, not a NUL, ends the text: "%c" may write a NUL byte.
  for (int i = 0; i < n; ++i) put(static_cast<unsigned char>(text[i]));
}

void Console::resize(int rows, int cols) {
  std::swap(screen_, before_);
  charactersbefore_ = characters_;
  screen_.reset(rows, std::max(cols, kColumns));
  characters_ = false;
  colour_ = kNormalColour;
  reverse_ = false;
}

void Console::present() {
  if (!shown_) return;
  terminal_.show(screen_);
  screen_.untouch();
}

void Console::newline() {
  // The column is left alone, so text needs "\r\n" to start at the left edge of the next row.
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
  store(Cell{c, colour_, reverse_}, 1);
}

void Console::putcharacter(char32_t c, int cells) {
  if (cells == 2 && screen_.cursorx == screen_.cols()) {
    put(' ');  // half a character does not fit: it goes to the next row
  }
  characters_ = true;
  store(Cell{'?', colour_, reverse_, c}, cells == 2 ? 2 : 1);
}

void Console::cputs(std::string_view text) {
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == 7 || c == 8) {
      putglyphs(text.substr(from, i - from));
      put(c);
      from = i + 1;
    }
  }
  putglyphs(text.substr(from));
}

void Console::putglyphs(std::string_view bytes) {
  const int x = screen_.cursorx;
  const int n = static_cast<int>(bytes.size());
  // Within the row and over no two-column character, the cells are written
  // at once: none is broken and the cursor wraps at most at the end.
  if (n > 0 && x + n - 1 <= screen_.cols()) {
    Cell* cells = &screen_.at(x, screen_.cursory);
    char32_t characters = 0;
    for (int k = 0; characters_ && k < n; ++k) characters |= cells[k].character;
    if (characters == 0) {
      // The cell of glyph 0, to which each glyph is added: the first byte.
      const auto ink = std::bit_cast<uint64_t>(Cell{0, colour_, reverse_});
      const auto* glyphs = reinterpret_cast<const uint8_t*>(bytes.data());
      int k = 0;
      // Four cells a round, then the rest one by one.
      for (; k + 4 <= n; k += 4) {
        const uint64_t words[4] = {ink | glyphs[k], ink | glyphs[k + 1], ink | glyphs[k + 2],
                                   ink | glyphs[k + 3]};
        std::memcpy(static_cast<void*>(&cells[k]), words, sizeof words);
      }
      for (; k < n; ++k) {
        const uint64_t word = ink | glyphs[k];
        std::memcpy(static_cast<void*>(&cells[k]), &word, sizeof word);
      }
      screen_.cursorx += n;
      if (screen_.cursorx > screen_.cols()) {
        screen_.cursorx = 1;
        newline();
      }
      return;
    }
  }
  for (const char b : bytes) putglyph(static_cast<uint8_t>(b));
}

void Console::putbefore(int x, int y, int n) {
  const int at = screen_.cursorx;
  if (n <= 0 || at + n - 1 > screen_.cols() || x < 1 || x + n - 1 > before_.cols() || y < 1 ||
      y > before_.rows()) {
    return;
  }
  if (characters_) {
    // Only a two-column character at either end can be broken.
    breakpair(at, screen_.cursory);
    breakpair(at + n - 1, screen_.cursory);
  }
  std::memcpy(static_cast<void*>(&screen_.at(at, screen_.cursory)), &before_.at(x, y),
              static_cast<size_t>(n) * sizeof(Cell));
  characters_ = characters_ || charactersbefore_;
  screen_.cursorx += n;
  if (screen_.cursorx > screen_.cols()) {
    screen_.cursorx = 1;
    newline();
  }
}

void Console::putcolumn(uint8_t b, int n) {
  const int x = screen_.cursorx;
  const int last = std::min(screen_.rows(), screen_.cursory + n - 1);
  if (last < screen_.cursory) return;
  const Cell cell{b, colour_, reverse_};
  for (int y = screen_.cursory; y <= last; ++y) {
    if (screen_.at(x, y).character != 0) breakpair(x, y);
    screen_.at(x, y) = cell;
  }
  screen_.cursory = last;
  store(cell, 1);  // the last again, which moves the cursor on as putglyph does
}

void Console::breakpair(int x, int y) {
  const Cell here = screen_.at(x, y);
  if (here.character == kRightHalf) {
    if (x > 1) screen_.at(x - 1, y) = Cell{' ', screen_.at(x - 1, y).colour};
  } else if (here.character != 0 && x < screen_.cols() &&
             screen_.at(x + 1, y).character == kRightHalf) {
    screen_.at(x + 1, y) = Cell{' ', here.colour};
  }
}

void Console::store(Cell cell, int cells) {
  const int x = screen_.cursorx;
  const int y = screen_.cursory;
  Cell& here = screen_.at(x, y);
  if (cells == 1 && here.character == 0) {
    here = cell;  // no two-column character to break: the common case
  } else {
    for (int k = 0; k < cells; ++k) breakpair(x + k, y);
    screen_.at(x, y) = cell;
    if (cells == 2) screen_.at(x + 1, y) = Cell{' ', cell.colour, cell.reverse, kRightHalf};
  }
  screen_.cursorx += cells;
  if (screen_.cursorx > screen_.cols()) {
    screen_.cursorx = 1;
    newline();
  }
}

}  // namespace kvstage
