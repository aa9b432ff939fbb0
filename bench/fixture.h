// The benchmark's game directories: level names and stage mark files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/gamedir.h"

namespace kvstage::bench {

using fixture::GameDir;

// 160 names like a game's own: CAVE1.DAT ... VALLEY10.DAT.
std::vector<std::string> themednames();
// L00001.DAT, L00002.DAT, ...
std::vector<std::string> numberednames(int count);
// A stage mark file naming every level, last first, in lower case, every
// other one marked.
std::string reversedmarkfile(const std::vector<std::string>& order);

}  // namespace kvstage::bench
