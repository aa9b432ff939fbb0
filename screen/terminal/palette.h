// How the PC colours and the code page 437 glyphs show on a terminal.
#pragma once

#include <string>
#include <string_view>

#include "screen/terminal/framewriter.h"

namespace kvstage {

// The palette of a terminal with `colours` colours (0 for none), in a UTF-8
// locale or not. acsc is the terminal's line-drawing pairs (terminfo's acsc),
// empty where it has no line-drawing set.
//  - With 8 colours or more every cell stands on the PC's black background
//    and each PC colour is its own terminal colour, so the screen reads the
//    same on a light theme as on a dark one; 7 is the PC's light grey.
//  - With 16 colours or more, 8 to 15 are the bright colours; with 8, the
//    base colour in bold; with none, bold alone on the terminal's own
//    colours.
//  - In UTF-8 every glyph is its Unicode character; otherwise a one-column
//    ASCII stand-in, and the single lines come from the line-drawing set.
Palette terminalpalette(int colours, bool utf8, std::string_view acsc);

}  // namespace kvstage
