#include "screen/selectorscreen.h"

#include <cstdio>

namespace kvstage {

int16_t maxbottom = 20;

namespace {

constexpr int kBannerColour = 4;
constexpr int kSeparatorColour = 14;
constexpr int kEntryColour = 7;
constexpr int kHighlightColour = 10;
constexpr int kFieldColour = 12;
constexpr int kKeyColour = 5;
constexpr int kHelpColour = 3;
constexpr int kSeparator = 0xB3;
constexpr int kFieldColumn = 50;
// "Selected Level: " and the widest level number, 32767.
constexpr int kFieldWidth = 16 + 5;

struct Piece {
  int colour;
  const char* text;
};

constexpr Piece kBanner[] = {
    {kBannerColour, "Krivolan Stage Selection\n\r"},
    {kBannerColour, "Choose the level that Krivolan starts with, then press Enter to play."},
};

constexpr Piece kKeyHelp[] = {
    {kSeparatorColour, "KEYS:\n\r"},
    {kKeyColour, "1 to 9, del: "},
    {kHelpColour, "Use to enter level number.\n\r"},
    {kKeyColour, "? (shift+/): "},
    {kHelpColour, "Randomly select a level out of those which are marked with R.\n\r"},
    {kKeyColour, "R: "},
    {kHelpColour, "Mark/unmark the highlighted level with R .\n\r"},
    {kKeyColour, "Up, Down: "},
    {kHelpColour, "Browse.\n\r"},
    {kKeyColour, "Enter: "},
    {kHelpColour, "Play the highlighted level."},
};

template <size_t N>
void writepieces(Console& con, const Piece (&pieces)[N]) {
  for (const Piece& piece : pieces) {
    con.textcolor(piece.colour);
    con.cprintf("%s", piece.text);
  }
}

}  // namespace

void vertline(Console& con, int column, int col) {
  con.textcolor(col);
  for (int row = 4; row < maxbottom - 1; ++row) {
    con.gotoxy(column, row);
    con.putch(kSeparator);
  }
}

void showtitle(Console& con) {
  con.gotoxy(1, 1);
  writepieces(con, kBanner);
  con.gotoxy(1, maxbottom);
  writepieces(con, kKeyHelp);
  for (const int column : {20, 40, 60}) vertline(con, column, kSeparatorColour);
}

void showfiles(Console& con, const level* bl, int hi) {
  con._setcursortype(0);
  int files = 0;
  int filesincol = 0;
  int column = 0;
  for (const level* l = bl; l != nullptr && files < gridcapacity(); l = l->next) {
    con.gotoxy(column * 20 + 1, filesincol + 4);
    con.textcolor(l->num == hi ? kHighlightColour : kEntryColour);
    con.cprintf("%3d %12s %c\n\r", l->num, l->name, (l->onrand * 50 + 32) & 0xFF);
    ++files;
    if (++filesincol > maxbottom - 6) {
      filesincol = 0;
      ++column;
    }
  }
  con.gotoxy(kFieldColumn, maxbottom);
  con._setcursortype(2);
  con.textcolor(kFieldColour);
  con.cprintf("Selected Level: %3d", hi);
  // A number of four or five digits is shown whole; blanks then take the place
  // of the digits an earlier, longer number left.
  const int after = con.screen().cursorx;
  for (int x = after; x < kFieldColumn + kFieldWidth; ++x) con.putch(' ');
  con.gotoxy(after, maxbottom);
}

}  // namespace kvstage
