#include "screen/gridshown.h"

#include <utility>

namespace kvstage {

void gridcleared(GridShown& shown, const TextScreen& screen) {
  if (screen.begunas(Cell{' ', kEntryColour})) shown.blankgeneration = screen.generation();
}

// Makes `shown` fit the screen, the list and the page about to be drawn: on
// a screen it did not draw, or for another grid, no entry is known, but on
// one that gridcleared saw blank every entry is known blank; for another
// list, no name.
void follow(GridShown& shown, const Console& con, const LevelList& bl, const Layout& layout) {
  const TextScreen& screen = con.screen();
  const Grid grid = layout.grid;
  const level* head = numtolevel(1, bl);
  if (shown.head != head || shown.maxnum != bl.size()) {
    shown.head = head;
    shown.maxnum = bl.size();
    shown.names.assign(static_cast<size_t>(shown.maxnum), PackedCells{});
    shown.generation = 0;
    shown.before = {};  // its entries are another list's
  }
  if (shown.generation != screen.generation() || shown.percolumn != grid.percolumn ||
      shown.columns != grid.columns) {
    const bool blank =
        shown.blankgeneration == screen.generation() && shown.generation != screen.generation();
    if (shown.generation != screen.generation() && shown.generation == con.before().generation()) {
      shown.before = {shown.generation, Grid{shown.percolumn, shown.columns}, shown.page,
                      std::move(shown.entries)};
    }
    shown.generation = screen.generation();
    shown.percolumn = grid.percolumn;
    shown.columns = grid.columns;
    shown.entries.assign(static_cast<size_t>(grid.capacity()), GridShown::Entry{blank});
    shown.page = -1;
  }
  if (shown.page != layout.page) {
    shown.page = layout.page;
    shown.pagelevels = bl.page(grid.first(layout.page), grid.capacity());
  }
}

// Moves entry from the screen before the resize, where it looked the same
// there: its cells as they were, not drawn again. Returns whether it did.
bool moveentry(Console& con, const GridShown& shown, const GridShown::Entry& entry) {
  const GridShown::Before& before = shown.before;
  if (before.generation == 0 || before.generation != con.before().generation()) return false;
  const int k = entry.record->num - 1 - before.page * before.grid.capacity();
  if (k < 0 || static_cast<size_t>(k) >= before.entries.size() ||
      before.entries[static_cast<size_t>(k)] != entry) {
    return false;
  }
  con.putbefore(before.grid.entryx(k), before.grid.entryy(k), kEntryWidth);
  return true;
}

}  // namespace kvstage
