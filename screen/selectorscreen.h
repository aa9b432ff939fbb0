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
#include "screen/gridshown.h"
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
