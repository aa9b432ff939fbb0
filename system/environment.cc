#include "system/environment.h"

#include <unistd.h>

#include <string_view>

namespace kvstage {

Environment Environment::ofprocess() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return Environment(std::move(entries));
}

const char* Environment::find(const char* name) const {
  const std::string_view wanted(name);
  for (const std::string& e : entries_) {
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
