// What the selector screen shows of the play record: a mark beside each
// level played, and row 3's line about the selected level.
#pragma once

#include <string>

#include "catalogue/playrecord.h"
#include "screen/console/console.h"

namespace kvstage {

// How level num shows in the grid; none where there is no record.
inline PlayMark playmark(const PlayRecord* record, int num) {
  return record != nullptr && !record->nolines() ? record->mark(num) : PlayMark::none;
}

// Row 3's words for a level played, after its name: ": played 3 times, last
// 2 Jan 2027, 14 min in all, last status 0." in local time, leaving out what
// does not fit in `room` columns (the first clause always stays).
std::string playline(const Play& play, int room);

// In an entry whose cursor stands before screen column `column`: for a
// level played, blanks up to it and the mark in it, a check (code page 437's
// 0xFB) for a last game that ended with status 0, a dot (0xFA) for any
// other, in its own colour outside the bar and in the bar's within it. For a
// level never played, nothing.
void drawplayed(Console& con, int column, PlayMark played, bool bar);

// Row 3 from column 1 for the selected level, named name, where it was
// played: "NAME: played 3 times, last 2 Jan 2027, 14 min in all, last status
// 0.", within 48 columns where the page line stands beside it (paged), the
// row's 80 otherwise. Returns whether it was drawn past column 48.
bool showplayed(Console& con, const char* name, const Play& play, bool paged, bool utf8);

}  // namespace kvstage
