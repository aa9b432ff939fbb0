// The selector screen: banner, level grid, separators, key help and the
// selected-level field.
#pragma once

#include <cstdint>

#include "catalogue/level.h"
#include "screen/console/console.h"

namespace kvstage {

// The row of the key-help block: the screen height less 5. Set once at
// start-up, before anything is drawn; every row of the layout derives from it.
extern int16_t maxbottom;

inline constexpr int kGridColumns = 4;

// Rows in one grid column and entries the grid can show.
inline int filesincolumn() { return maxbottom - 5; }
inline int gridcapacity() { return filesincolumn() * kGridColumns; }

// One separator in screen column `column`, colour `col`.
void vertline(Console& con, int column, int col);

// The fixed parts: banner, key help and separators, on a blank screen.
void showtitle(Console& con);

// The level grid with level hi highlighted (none for 0), then the
// selected-level field; leaves the cursor visible just after the field.
void showfiles(Console& con, const level* bl, int hi);

}  // namespace kvstage
