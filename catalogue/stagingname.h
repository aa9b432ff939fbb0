// The staging files that replacing a file makes: their names, and the
// removal of those a killed save left.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "system/failure.h"

namespace kvstage {

// A fresh staging name: ".kvstage-", eight lower-case hex digits, ".tmp". No
// level scan lists it: it is hidden, longer than a level name, and ends in
// ".tmp", so it never matches "*.dat" in any letter case.
std::string stagingname();

// Whether name is one that stagingname gives.
bool isstaging(std::string_view name);

// Calls use(name) with fresh staging names until it ends other than by
// EEXIST (a name already taken); its result, or EEXIST when none was free.
template <class Use>
Failure freshname(Use use) {
  Failure failed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    failed = use(stagingname());
    if (failed.error != EEXIST) {
      return failed;
    }
  }
  return failed;
}

// Removes the staging file name beside the file at path, left there by a
// save that was killed: only a regular file (not a link) owned by this user,
// and only while no save in progress holds it. True when it was removed.
bool removestaging(const std::string& path, std::string_view name);

}  // namespace kvstage
