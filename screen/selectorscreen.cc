#include "screen/selectorscreen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "screen/celltext.h"
#include "screen/console/cp437.h"
#include "screen/namecells.h"
#include "screen/playmarks.h"

namespace kvstage {

namespace {

constexpr int kBannerColour = 4;
constexpr int kSeparatorColour = 14;
constexpr int kHighlightColour = 10;
constexpr int kFieldColour = 12;
constexpr int kKeyColour = 5;
constexpr int kHelpColour = 3;
constexpr int kSeparator = 0xB3;
constexpr int kFieldColumn = 50;
// "Selected Level: " and the widest level number, 32767.
constexpr int kFieldWidth = 16 + 5;
constexpr int kPageLineColumn = 50;
constexpr int kPageLineRow = 3;
// "Levels 32761-32767 of 32767".
constexpr int kPageLineWidth = 27;
constexpr int kFindRow = 3;
constexpr int kFindWidth = 48;
constexpr char kFindPrompt[] = "Find: ";
constexpr int kFindPromptColour = 14;
constexpr int kFindTextColour = 7;
constexpr int kNoMatchColour = 12;
constexpr char kNoLevels[] = "No level files (*.dat) in this directory.";
constexpr char kNoListableLevels[] = "No level files kvstage can list in this directory.";
constexpr char kCannotRead[] = "kvstage cannot read this directory: ";
constexpr int kCannotReadColour = 12;
constexpr int kNoticeRow = 3;
constexpr int kNoticeEnd = kFindWidth + 1;  // the notice's columns end before this one
// The widths an entry has room for up to 999; wider numbers push the name
// right only as far as they must.
constexpr int kNumberWidth = 3;
constexpr int kNameEnd = 16;     // the column after a name, from the entry's first at 0
constexpr int kMarkColumn = 17;  // the mark, from the entry's first at 0

// Glyphs in a colour, with a line break ("\n\r") at most at the end.
struct Piece {
  int colour;
  std::string_view text;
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
    {kHelpColour, "Browse.  "},
    {kKeyColour, "Left, Right, PgUp, PgDn, Home, End: "},
    {kHelpColour, "Jump.  "},
    {kKeyColour, "/: "},
    {kHelpColour, "Find.\n\r"},
    {kKeyColour, "Enter: "},
    {kHelpColour, "Play the highlighted level.  "},
    {kKeyColour, "Esc: "},
    {kHelpColour, "Leave without playing."},
};

template <size_t N>
void writepieces(Console& con, const Piece (&pieces)[N]) {
  constexpr std::string_view kBreak = "\n\r";
  for (const Piece& piece : pieces) {
    con.textcolor(piece.colour);
    const bool breaks = piece.text.ends_with(kBreak);
    con.putglyphs(piece.text.substr(0, piece.text.size() - (breaks ? kBreak.size() : 0)));
    if (breaks) con.cputs(kBreak);
  }
}

int digits(int n) {
  int count = 1;
  for (; n >= 10; n /= 10) ++count;
  return count;
}

// The columns of an entry, from 0, for a level number and a name that takes
// `namecells` columns: the number from 0, the name's first column, the mark.
struct EntryPlaces {
  int numberwidth;
  int name;
  int mark;
};

EntryPlaces entryplaces(int num, int namecells) {
  const int width = std::max(kNumberWidth, digits(num));
  const int nameend = std::max(kNameEnd, width + 1 + namecells);
  return EntryPlaces{width, nameend - namecells,
                     std::clamp(nameend + 1, kMarkColumn, kEntryWidth - 1)};
}

// One separator in screen column `column`, colour `col`.
void vertline(Console& con, const Layout& layout, int column, int col) {
  con.textcolor(col);
  if (layout.maxbottom - 1 <= kGridTop) return;
  con.gotoxy(column, kGridTop);
  con.putcolumn(kSeparator, layout.maxbottom - 1 - kGridTop);
}

// Level number num right-aligned in the `width` characters of line, two
// digits at a time; returns where its first digit went.
int numberinto(char* line, int width, int num) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142434445"
      "46"
      "47484950515253545556575859606162636465666768697071727374757677787980818283848586878889909192"
      "93"
      "949596979899";
  int at = width;
  auto v = static_cast<unsigned>(num);
  for (; v >= 10; v /= 100) {
    const char* pair = &kPairs[static_cast<size_t>(v % 100) * 2];
    line[--at] = pair[1];
    line[--at] = pair[0];
    if (v < 100) return at;
  }
  line[--at] = static_cast<char>('0' + v);
  return at;
}

// One entry of level l, named bytes, from the cursor over kEntryWidth columns;
// in the bar in reverse video. A name drawn as its bytes (name null) is one
// write. Over an entry's cells that are blank already (`overblank`), only
// what is not blank is written.
void drawentry(Console& con, const level& l, std::string_view bytes, bool bar,
               const NameCells* name, PlayMark played, bool overblank) {
  const EntryPlaces places =
      entryplaces(l.num, name != nullptr ? name->cells : static_cast<int>(bytes.size()));
  const int x = con.screen().cursorx;
  con.reversevideo(bar);
  con.textcolor(bar ? kHighlightColour : kEntryColour);
  const bool sparse = overblank && !bar && name == nullptr;
  std::array<char, kEntryWidth> line;
  line.fill(' ');
  const int at = numberinto(line.data(), places.numberwidth, l.num);
  // onrand is 1 for a marked level, 0 for one not: 82 ('R') or 32 (a blank).
  const auto mark = static_cast<size_t>(places.mark);
  line[mark] = static_cast<char>((l.onrand * 50 + 32) & 0xFF);
  // The blanks after the mark too, where no play mark comes between.
  size_t end = played == PlayMark::none ? line.size() : mark + 1;
  if (name == nullptr) {
    std::copy(bytes.begin(), bytes.end(), line.begin() + places.name);
    size_t from = 0;
    if (sparse) {
      // From the number's first digit to the name's end or the mark.
      from = static_cast<size_t>(at);
      end = l.onrand != 0 ? mark + 1 : static_cast<size_t>(places.name) + bytes.size();
      con.gotoxy(x + at, con.screen().cursory);
    }
    con.putglyphs(std::string_view(line.data() + from, end - from));
  } else {
    con.putglyphs(std::string_view(line.data(), static_cast<size_t>(places.name)));
    drawname(con, bytes, *name);
    padto(con, x + places.mark);
    con.putglyphs(std::string_view(line.data() + mark, end - mark));
  }
  if (places.mark < kEntryWidth - 1) drawplayed(con, x + kEntryWidth - 1, played, bar);
  if (!sparse) padto(con, x + kEntryWidth);
  con.reversevideo(false);
}

// The entry of level l in its cell, where the cell showed `was`; a name's
// cells are worked out the first time it is drawn and kept in `packed`.
void drawlevel(Console& con, const level& l, PackedCells& packed, const GridShown::Entry& entry,
               const GridShown::Entry& was, bool utf8) {
  const std::string_view bytes = l.name;
  if (packed.cells == 0) {
    packed = drawnasbytes(bytes, utf8) ? PackedCells{static_cast<uint8_t>(bytes.size())}
                                       : pack(namecells(bytes, utf8));
  }
  const bool overblank = was.known && was.record == nullptr;
  if (!packed.characters) {
    drawentry(con, l, bytes, entry.bar, nullptr, entry.played, overblank);
  } else {
    const NameCells name = unpack(bytes, packed);
    drawentry(con, l, bytes, entry.bar, &name, entry.played, overblank);
  }
}

}  // namespace

void showtitle(Console& con, const Layout& layout, bool namesnext) {
  con.gotoxy(1, 1);
  writepieces(con, kBanner);
  con.gotoxy(1, layout.maxbottom);
  writepieces(con, kKeyHelp);
  if (namesnext) {
    // After R's line and two blanks; a player with no record has no use for N.
    con.gotoxy(48, layout.maxbottom + 3);
    writepieces(con, {Piece{kKeyColour, "N: "}, Piece{kHelpColour, "Next level not played."}});
  }
  // Between the grid's columns, none after the last.
  for (int k = 1; k < layout.grid.columns; ++k) {
    vertline(con, layout, k * kGridColumnWidth, kSeparatorColour);
  }
}

void showsmall(Console& con, int cols, int rows) {
  char line[96];
  const int n =
      std::snprintf(line, sizeof line, "kvstage needs at least %dx%d; this terminal is %dx%d.",
                    kColumns, kMinRows, cols, rows);
  const int width = std::clamp(cols, 1, kColumns);
  con.textcolor(kNormalColour);
  for (int from = 0, row = 1; from < n && row <= rows; from += width, ++row) {
    con.gotoxy(1, row);
    con.cprintf("%.*s", std::min(width, n - from), line + from);
  }
  con._setcursortype(0);
}

void showunlisted(Console& con, int unlisted) {
  con.gotoxy(1, kNoticeRow);
  con.textcolor(kEntryColour);
  if (unlisted > 0) {
    con.cprintf("Not listed: %d *.dat file%s (see man kvstage)", unlisted,
                unlisted == 1 ? "" : "s");
  }
  padto(con, kNoticeEnd);
}

namespace {

// Which levels of how many the page shows, for a list over several pages.
void showpage(Console& con, int before, int shownlevels, int maxnum) {
  con.textcolor(kEntryColour);
  con.gotoxy(kPageLineColumn, kPageLineRow);
  if (shownlevels == 1) {
    con.cprintf("Level %d of %d", before + 1, maxnum);
  } else {
    con.cprintf("Levels %d-%d of %d", before + 1, before + shownlevels, maxnum);
  }
  blanksto(con, kPageLineColumn + kPageLineWidth);
}

// The selected level's number in its field below the grid.
void showselected(Console& con, const Layout& layout, int hi) {
  con.gotoxy(kFieldColumn, layout.maxbottom);
  con.textcolor(kFieldColour);
  // "Selected Level: %3d": a number of four or five digits is shown whole;
  // blanks then take the place of the digits an earlier, longer number left.
  constexpr std::string_view kLabel = "Selected Level: ";
  std::array<char, kFieldWidth> line;
  line.fill(' ');
  std::copy(kLabel.begin(), kLabel.end(), line.begin());
  const int width = std::max(kNumberWidth, digits(hi));
  numberinto(line.data() + kLabel.size(), width, hi);
  con.putglyphs(std::string_view(line.data(), line.size()));
  // The cursor where the number ends, as after the text alone.
  con.gotoxy(kFieldColumn + static_cast<int>(kLabel.size()) + width, layout.maxbottom);
}

// Screen readers follow the cursor: it stands, hidden, on the level in the
// bar, at (barx, bary); with none on the page (barx 0) it shows where it is.
void placecursor(Console& con, int barx, int bary) {
  if (barx != 0) {
    con.gotoxy(barx, bary);
  } else {
    con._setcursortype(2);
  }
}

// Row 4 where no level is listed: why.
void shownolevels(Console& con, int unlisted, int scanerror, bool utf8) {
  con.gotoxy(1, kGridTop);
  if (scanerror != 0) {
    con.textcolor(kCannotReadColour);
    con.cprintf("%s", kCannotRead);
    // The system's own words, in the user's language.
    drawtext(con, std::strerror(scanerror), kColumns + 1 - con.screen().cursorx, utf8);
  } else {
    con.textcolor(kEntryColour);
    con.cprintf("%s", unlisted > 0 ? kNoListableLevels : kNoLevels);
  }
}

}  // namespace

void showfiles(Console& con, GridShown& shown, const LevelList& bl, int hi, const Layout& layout,
               int unlisted, int scanerror) {
  con._setcursortype(0);
  follow(shown, con, bl, layout);
  const Grid grid = layout.grid;
  const int capacity = grid.capacity();
  const int before = std::min(shown.maxnum, grid.first(layout.page) - 1);  // earlier pages' levels
  const int shownlevels = std::min(capacity, shown.maxnum - before);
  const bool paged = shown.maxnum > capacity;
  int barx = 0;  // where the entry in the bar starts; 0: none is shown
  int bary = 0;
  // The last page leaves the cells of entries that a full page has blank.
  const int cells = paged ? capacity : shownlevels;
  for (int k = 0; k < cells; ++k) {
    const int x = grid.entryx(k);
    const int y = grid.entryy(k);
    GridShown::Entry entry{true};
    const level* l = k < shownlevels ? &shown.pagelevels[static_cast<size_t>(k)] : nullptr;
    if (l != nullptr) {
      entry = GridShown::Entry{true, l, l->onrand, l->num == hi, playmark(shown.played, l->num)};
      if (entry.bar) {
        barx = x;
        bary = y;
      }
    }
    GridShown::Entry& was = shown.entries[static_cast<size_t>(k)];
    if (entry != was) {
      con.gotoxy(x, y);
      if (entry.record != nullptr) {
        if (!moveentry(con, shown, entry)) {
          drawlevel(con, *l, shown.names[static_cast<size_t>(before) + static_cast<size_t>(k)],
                    entry, was, shown.utf8);
        }
      } else {
        con.textcolor(kEntryColour);
        con.cprintf("%*s", kEntryWidth, "");
      }
      was = entry;
    }
  }
  if (paged) showpage(con, before, shownlevels, shown.maxnum);
  if (bl.empty()) shownolevels(con, unlisted, scanerror, shown.utf8);
  showselected(con, layout, hi);
  placecursor(con, barx, bary);
}

void showfind(Console& con, const FindView& find) {
  const TextScreen& screen = con.screen();
  const int x = screen.cursorx;
  const int y = screen.cursory;
  const bool visible = screen.cursorvisible;
  con.gotoxy(1, kFindRow);
  if (!find.open) {
    showunlisted(con, find.notlisted);
    con.gotoxy(x, y);
    con._setcursortype(visible ? 2 : 0);
    return;
  }
  con.textcolor(kFindPromptColour);
  con.cprintf("%s", kFindPrompt);
  // The end of a long text, so that the cursor after it stays on the line.
  const std::vector<TextCell> cells = textcells(find.text, find.utf8);
  const int room = kFindWidth - static_cast<int>(sizeof kFindPrompt - 1) - 1;
  size_t from = cells.size();
  for (int used = 0; from > 0 && used + cells[from - 1].width <= room; --from) {
    used += cells[from - 1].width;
  }
  con.textcolor(find.matched ? kFindTextColour : kNoMatchColour);
  for (size_t i = from; i < cells.size(); ++i) {
    if (cells[i].character == 0) {
      con.putglyph(cells[i].glyph);
    } else {
      con.putcharacter(cells[i].character, cells[i].width);
    }
  }
  blanksto(con, kFindWidth + 1);
  con._setcursortype(2);
}

void shownote(Console& con, std::string_view name, std::string_view text, int colour, bool utf8) {
  const TextScreen& screen = con.screen();
  const int x = screen.cursorx;
  const int y = screen.cursory;
  con.gotoxy(1, kFindRow);
  con.textcolor(colour);
  if (!name.empty()) {
    drawname(con, name, namecells(name, utf8));
  }
  // A long line (a file's path) is cut at the row's end, never wrapped
  // onto the grid.
  const int room = std::max(0, kColumns + 1 - con.screen().cursorx);
  con.cprintf("%.*s", std::min(static_cast<int>(text.size()), room), text.data());
  if (con.screen().cursory == kFindRow) blanksto(con, kFindWidth + 1);
  con.gotoxy(x, y);
}

void clearnote(Console& con) {
  const TextScreen& screen = con.screen();
  const int x = screen.cursorx;
  const int y = screen.cursory;
  con.gotoxy(kFindWidth + 1, kFindRow);
  con.textcolor(kEntryColour);
  blanksto(con, kColumns + 1);
  con.gotoxy(x, y);
}

}  // namespace kvstage
