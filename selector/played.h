// --played: the play record of the current directory as a table on
// standard output.
#pragma once

#include <cstdio>
#include <string>

#include "catalogue/level.h"
#include "catalogue/playrecord.h"
#include "catalogue/runmarks.h"
#include "system/directory.h"

namespace kvstage {

// The record as --played prints it: a header, then a line for each level
// played, in list order, its last start in local time; with none, "No level
// has been played here yet."
std::string playtable(const PlayRecord& record, const LevelList& bl);

// Prints the table of the levels of the directory as recorded: 0, or 1 with
// a line on err where standard output cannot take it. refused: why the state
// directory at statepath is not used, said on err first; empty: it is used.
int printplayed(Directory& directory, StageStore& stagefile, PlayRecorder& played,
                const std::string& refused, const std::string& statepath, FILE* out, FILE* err);

}  // namespace kvstage
