// The grid drawn on a screen where nothing of it is known to be drawn yet,
// in the locale in force: as a first frame draws it.
#pragma once

#include "screen/console/cp437.h"
#include "screen/selectorscreen.h"

namespace kvstage::test {

inline void showgrid(Console& con, const LevelList& bl, int hi, const Layout& layout,
                     int unlisted = 0, int scanerror = 0) {
  GridShown shown;
  shown.utf8 = localeutf8();
  showfiles(con, shown, bl, hi, layout, unlisted, scanerror);
}

}  // namespace kvstage::test
