#include "catalogue/levellist.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/wholefile.h"

namespace kvstage {

LevelScan getlevels(Directory& dir, StageStore& stg) {
  LevelScan scan;
  scan.start = StartMarks(stg.read());
  // Room for as many levels as the file has lines: the list never moves
  // while the levels of a directory its last save wrote come.
  if (scan.start.lines() != 0) {
    scan.levels.reserve(static_cast<int>(std::min<size_t>(scan.start.lines(), kMaxLevels)));
  }

  const auto wanted = [&](std::string_view name) {
    if (isstaging(name)) {
      scan.staging.emplace_back(name);  // left by killed saves; none as a rule
      return false;
    }
    return isdatname(name) && name.front() != '.';  // hidden files are not told
  };
  scan.failure = dir.scan(wanted, [&](std::string_view name) {
    // A name that is wanted is a dat name not hidden: a level name where
    // its bytes are.
    if (!haslevelbytes(name) || scan.levels.size() >= kMaxLevels) {
      ++scan.unlisted;
      return true;
    }
    // Out of memory: keep what was listed.
    return scan.levels.append(name, scan.start.of(name));
  });
  if (scan.failure) {
    scan.unlisted = 0;
    scan.staging.clear();
    killlist(scan.levels);
    scan.start = StartMarks();
    return scan;
  }
  scan.start.finish(scan.levels);
  return scan;
}

}  // namespace kvstage
