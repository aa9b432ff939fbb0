/*
 * Copies the process's environment block into strings and looks a variable up by scanning that
 * copy from the front, so the first entry of a name wins.
 */
#include "system/environment.h"

#include <unistd.h>

#include <string_view>

namespace kvstage {

Environment Environment::ofprocess() {
  size_t count = 0;
  while (environ != nullptr && environ[count] != nullptr) ++count;
  std::vector<std::string> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) entries.emplace_back(environ[i]);
  return Environment(std::move(entries));
}

const char* Environment::find(const char* name) const {
  const std::string_view wanted(name);
  for (const std::string& e : entries_) {
    // The test for '=' keeps HOME from matching HOMEDIR=/x; the size test before it makes sure
    // that a character follows the name.
    if (e.size() > wanted.size() && e.starts_with(wanted) && e[wanted.size()] == '=') {
      return e.c_str() + wanted.size() + 1;
    }
  }
  return nullptr;
}

std::string Environment::value(const char* name) const {
  const char* found = find(name);
  return found != nullptr ? found : "";
}

}  // namespace kvstage
