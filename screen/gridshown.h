// What showfiles last drew of a list's grid on a text screen, and of the
// screen before the terminal's last resize: a frame draws only the entries
// that differ, and after a resize moves those that look as they did.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "catalogue/level.h"
#include "catalogue/playrecord.h"
#include "screen/console/console.h"
#include "screen/gridlayout.h"
#include "screen/namecells.h"
#include "screen/playmarks.h"

namespace kvstage {

// The colour of a grid entry not in the bar, and of the blanks around it.
inline constexpr int kEntryColour = 7;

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

// Makes `shown` fit the screen, the list and the page about to be drawn.
void follow(GridShown& shown, const Console& con, const LevelList& bl, const Layout& layout);

// Moves entry from the screen before the resize, where it looked the same
// there: its cells as they were, not drawn again. Returns whether it did.
bool moveentry(Console& con, const GridShown& shown, const GridShown::Entry& entry);

}  // namespace kvstage
