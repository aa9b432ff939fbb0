// The PC text console: a current position, a current colour and a cursor
// over an in-memory screen as wide as the terminal (80 columns at least),
// shown on a terminal when presented.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/console/terminal.h"
#include "screen/console/textscreen.h"
#include "system/failure.h"

namespace kvstage {

struct text_info {
  int screenheight;
  int screenwidth;
};

class Console {
 public:
  explicit Console(Terminal& terminal) : terminal_(terminal) {}

  // Takes the terminal over: a blank screen in memory with every row and
  // column the terminal has (the tall mode, 64). Returns false when the
  // terminal cannot show the screen; error() then says why.
  bool enter();
  // Gives the terminal back, with an 80x25 screen left in memory (mode 3).
  void leave();
  Failure error() const { return error_; }
  // A failure of enter in the words the user is told.
  std::string explain(Failure failure) const { return terminal_.explain(failure); }
  // The terminal changed size: a blank screen of `rows` rows and `cols`
  // columns (kColumns where it has fewer) in the normal colour, with the
  // cursor at (1, 1). The screen it had stays as it was, as before().
  void resize(int rows, int cols = kColumns);
  // The screen as it stood before the last resize: what was drawn there
  // may be moved onto this one rather than drawn again.
  const TextScreen& before() const { return before_; }

  void gettextinfo(text_info* ti) const {
    ti->screenheight = screen_.rows();
    ti->screenwidth = screen_.cols();
  }
  void clrscr();
  void gotoxy(int x, int y);
  void textcolor(int colour) { colour_ = static_cast<uint8_t>(colour & 0x0F); }
  void cprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes text as cprintf("%s", text) does, line feeds and all.
  void cputs(std::string_view text);
  void putch(int c) { put(static_cast<unsigned char>(c & 0xFF)); }
  // Writes byte b's glyph, control bytes included, and moves on one column.
  void putglyph(uint8_t b) { store(Cell{b, colour_, reverse_}, 1); }
  // Writes the glyph of every byte of bytes in turn, as putglyph does.
  void putglyphs(std::string_view bytes);
  // Writes byte b's glyph in the cursor's column on n rows down from the
  // cursor's (those the screen has), as putglyph at each in turn would; the
  // cursor ends where the last putglyph leaves it.
  void putcolumn(uint8_t b, int n);
  // Writes the n cells from (x, y) on of the screen before the last resize
  // as they are (a run drawn there, whole characters only) at the cursor,
  // within its row, and moves on past them.
  void putbefore(int x, int y, int n);
  // Writes the Unicode character c over `cells` columns (1 or 2).
  void putcharacter(char32_t c, int cells);
  // What is written next is in reverse video, or no longer.
  void reversevideo(bool on) { reverse_ = on; }
  // 0 hides the cursor, 2 shows it.
  void _setcursortype(int type) { screen_.cursorvisible = type != 0; }
  // Brings the terminal up to date with what was drawn since the last
  // frame: one frame.
  void present();
  // Waits for what the terminal reports; see Terminal::readinput.
  InputEvent readinput() { return terminal_.readinput(); }

  void suspend() {
    if (shown_) terminal_.suspend();
  }
  void repaint() {
    if (shown_) terminal_.repaint();
  }
  const TextScreen& screen() const { return screen_; }

 private:
  void put(unsigned char c);
  // Writes cell over `cells` columns at the cursor and moves past them.
  void store(Cell cell, int cells);
  // The cell at (x, y) is about to be written: a two-column character that
  // it belongs to loses its other half.
  void breakpair(int x, int y);
  void newline();
  Cell blank() const { return Cell{' ', colour_}; }

  Terminal& terminal_;
  TextScreen screen_{25};
  TextScreen before_{0};
  uint8_t colour_ = kNormalColour;
  bool reverse_ = false;
  bool shown_ = false;             // the terminal shows screen_
  bool characters_ = false;        // some cell may hold a Unicode character
  bool charactersbefore_ = false;  // and of before_
  int terminalrows_ = 0;           // the terminal's size when it was taken over
  int terminalcols_ = 0;
  Failure error_;
};

}  // namespace kvstage
