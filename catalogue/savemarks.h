// The save of the marks at the ways out of a run: the level list merged with
// what the stage mark file holds by then.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/level.h"
#include "catalogue/stagefile.h"
#include "catalogue/startmarks.h"

namespace kvstage {

// The bytes a save writes where the file holds now, for every level of l in
// list order: the mark this run gave it (R pressed, see start.changed);
// otherwise the mark now remembered for its name; otherwise its own. A line
// whose name is no level of l but stg.hasfile is kept as it was, after the
// level whose line it followed.
std::string mergedbytes(const LevelList& l, const StartMarks& start, StageStore& stg,
                        std::string_view now);

// What savefiles did.
struct SaveResult {
  bool changed = false;  // a level's mark is not the one it started the run with
  Failure failure;       // why the file could not take the marks, if it could not
};

// Rewrites the stage mark file from the level list merged with what the
// file holds now (mergedbytes), one save at a time, unless it already holds
// exactly those bytes: then it is not touched at all. Where no mark changed
// since the start, the file read then held just what a save writes and it is
// still that file, not even the lock is taken, nor the merge built. Leaves it
// alone when l is empty, and when it cannot be read to its end. The run goes
// on whatever happens; the result says whether marks were lost. After a save
// the marks saved count as those the levels started with.
SaveResult savefiles(const LevelList& l, StageStore& stg, StartMarks& start);

}  // namespace kvstage
