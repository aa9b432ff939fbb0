// Remembered marks looked up by level file name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "catalogue/level.h"

namespace kvstage {

// An index over a remembered-marks list, so that building a level list of n
// files against m remembered entries takes n + m steps, not n * m. Names match
// with ASCII letters folded, and the first remembered entry for a name decides.
class MarkIndex {
 public:
  explicit MarkIndex(const level* bfl);

  // The mark remembered for name, or 0 when the name is not remembered.
  int16_t checkifonrand(std::string_view name) const;

 private:
  std::unordered_map<std::string, int16_t> marks_;
};

}  // namespace kvstage
