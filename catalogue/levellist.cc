#include "catalogue/levellist.h"

#include <string>
#include <utility>
#include <vector>

#include "catalogue/wholefile.h"

namespace kvstage {

LevelScan getlevels(Directory& dir, StageStore& stg) {
  LevelScan scan;
  scan.start = StartMarks(stg.read());
  // Room for as many levels as a list can hold, so that it never moves: a
  // page of it is touched, and counts as memory used, only once a level is
  // written there.
  scan.levels.reserve(kMaxLevels);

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
