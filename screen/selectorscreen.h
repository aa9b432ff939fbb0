// The selector screen: banner, level grid, separators, key help and the
// selected-level field.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "catalogue/level.h"
#include "catalogue/playrecord.h"
#include "screen/console/console.h"
#include "screen/gridlayout.h"
#include "screen/namecells.h"

namespace kvstage {

// On a blank screen, the one line that says the terminal of cols x rows is
// too small, from row 1, broken where the terminal's rows end.
void showsmall(Console& con, int cols, int rows);

// The fixed parts: banner, key help and separators, on a blank screen. The
// help names N only where `namesnext`.
void showtitle(Console& con, const Layout& layout, bool namesnext = false);

// Row 3 from column 1: how many dat files the level list leaves out, when
// any do; blanks up to the page line's column otherwise.
void showunlisted(Console& con, int unlisted);

// What showfiles last drew of a list's grid on a text screen, so that the
// next frame draws only the entries that differ: a key changes one or two.
// Only showfiles reads and writes it.
struct GridShown {
  struct Entry {
    bool known = false;             // drawn on this screen
    const level* record = nullptr;  // null: a blank cell of the last page
    int16_t onrand = 0;
    bool bar = false;
    PlayMark played = PlayMark::none;
    bool operator==(const Entry&) const = default;
  };
  uint64_t generation = 0;       // of the text screen drawn on
  uint64_t blankgeneration = 0;  // of a text screen whose grid is blank: see gridcleared
  const level* head = nullptr;   // the list's first level
  int percolumn = 0;
  int columns = 0;
  int maxnum = 0;                      // levels of the list
  bool utf8 = false;                   // the locale's, asked once for the list
  const PlayRecord* played = nullptr;  // the levels played; null: none
  std::vector<PackedCells> names;      // by place in the list: worked out once
  int page = -1;
  std::span<const level> pagelevels;  // the levels of the page
  std::vector<Entry> entries;         // by cell of the grid
  // What was drawn on the screen before the terminal's last resize, where
  // an entry is moved from that looks as it looked there.
  struct Before {
    uint64_t generation = 0;  // of that screen; 0: none
    Grid grid{0, 0};
    int page = 0;
    std::vector<Entry> entries;
  } before;
};

// The screen has just been cleared, and only showtitle has drawn on it
// since: where it was cleared in the entries' colour, the next showfiles
// takes every entry for blank and writes only what is not.
void gridcleared(GridShown& shown, const TextScreen& screen);

// The page of the level grid that the layout shows, with level hi in the bar
// (none for 0), then the selected-level field. The cursor stands hidden on
// the first cell of hi's entry, or visible just after the field when no level
// is in the bar. With more levels than the grid holds, row 3 says which are
// shown. With no level, row 4 says why: scanerror is the errno that kept the
// directory from being read (0: none), unlisted the number of dat files left
// out. The entries that `shown` says the screen shows already are left as
// they are.
void showfiles(Console& con, GridShown& shown, const LevelList& bl, int hi, const Layout& layout,
               int unlisted = 0, int scanerror = 0);

// The find line as the selection loop has it.
struct FindView {
  bool open = false;
  std::string_view text;  // UTF-8, as typed
  bool matched = true;    // a level's name holds the text
  int notlisted = 0;      // dat files the list leaves out, told while the line is closed
  bool utf8 = false;      // the locale is UTF-8: characters are drawn as themselves
};

// Row 3's left half, columns 1 to 48: while the find line is open, "Find: "
// and the text typed, its end when it is too long, with the cursor after it;
// while it is closed, the notice of the files not listed (showunlisted), with
// the cursor left where it was.
void showfind(Console& con, const FindView& find);

// Row 3 from column 1, over the find line and the page line until they are
// drawn again: name (drawn as the grid draws it; none where it is empty),
// then text, in colour, blank to column 48 at least; the cursor stays where
// it was.
void shownote(Console& con, std::string_view name, std::string_view text, int colour, bool utf8);

// Row 3 blank past the find line, where a long note stood; the page line, if
// any, is drawn over it again by showfiles.
void clearnote(Console& con);

}  // namespace kvstage
