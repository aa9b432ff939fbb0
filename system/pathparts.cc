/*
 * Cuts a path at its last slash, so "game/" gives "game" and an empty name.
 */
#include "system/pathparts.h"

namespace kvstage {

PathParts splitpath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  // For a slash at index 0 the part before it is empty, so the root is named outright.
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace kvstage
