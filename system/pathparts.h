// A path cut into its directory and the name in it.
#pragma once

#include <string>

namespace kvstage {

// The directory part of path ("." when it names none), and the name in it.
struct PathParts {
  std::string dir;
  std::string base;
};
PathParts splitpath(const std::string& path);

}  // namespace kvstage
