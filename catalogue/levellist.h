// The level list: every level file of the game directory, numbered in
// directory order, each with the mark remembered for its name.
#pragma once

#include <string>
#include <vector>

#include "catalogue/level.h"
#include "catalogue/runmarks.h"
#include "system/directory.h"

namespace kvstage {

// What getlevels found in the game directory.
struct LevelScan {
  LevelList levels;
  // The dat files left out: names that are no level names, and files past
  // the kMaxLevels-th.
  int unlisted = 0;
  // Why the directory could not be read to its end, if it could not.
  Failure failure;
  // The names of the staging files in the directory, which killed saves may
  // have left (see StageStore::clearstaging).
  std::vector<std::string> staging;
  // The marks the levels start with, for the saves of the run.
  StartMarks start;
};

// Builds the level list from dir, with the marks remembered in stg. At most
// kMaxLevels files are listed. Where the directory cannot be read to its end
// the list is empty, so that no save acts on a part of it.
LevelScan getlevels(Directory& dir, StageStore& stg);

}  // namespace kvstage
