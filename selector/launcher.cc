#include "selector/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kvstage {

int ExecLauncher::replace(const char* program, char* const argv[]) {
  // A name without a slash would still be taken from the current directory by
  // execv; the "./" only says so plainly.
  const std::string path = std::string("./") + program;
  execv(path.c_str(), argv);
  return errno;
}

}  // namespace kvstage
