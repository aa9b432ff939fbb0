// The level list: every level file of the game directory, numbered in
// directory order, each with the mark remembered for its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/directory.h"
#include "catalogue/level.h"

namespace kvstage {

class StageStore;

// Builds the level list from dir, with the marks remembered in stg, stores its
// head through bl (null when there is no level) and returns the number of
// levels. At most kMaxLevels files are listed. Where unlisted is given it
// receives the number of dat files left out: names that are no level names,
// and files past the kMaxLevels-th. Where the directory cannot be read to its
// end the list is empty, so that no save acts on a part of it, and scanerror
// (where given) receives the errno; otherwise 0. Where staging is given it
// receives the names of the staging files in the directory, which killed
// saves may have left (see StageStore::clearstaging).
int getlevels(level** bl, Directory& dir, StageStore& stg, int* unlisted = nullptr,
              int* scanerror = nullptr, std::vector<std::string>* staging = nullptr);

}  // namespace kvstage
