// How the PC colours and the code page 437 glyphs show on a terminal.
#pragma once

#include <string>
#include <string_view>

#include "screen/console/framewriter.h"

namespace kvstage {

// The palette of a terminal with `colours` colours (0 for none), in a UTF-8
// locale or not. acsc is the terminal's line-drawing pairs (terminfo's acsc),
// empty where it has no line-drawing set.
//  - PC colour 7, the normal colour, is the terminal's own foreground.
//  - With 16 colours or more, 8 to 15 are the bright colours; with 8, the
//    base colour in bold; with none, bold alone.
//  - In UTF-8 every glyph is its Unicode character; otherwise a one-column
//    ASCII stand-in, and the single lines come from the line-drawing set.
Palette terminalpalette(int colours, bool utf8, std::string_view acsc);

}  // namespace kvstage
