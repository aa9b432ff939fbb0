#include "catalogue/markindex.h"

namespace kvstage {

static std::string foldedname(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = foldascii(c);
  return key;
}

MarkIndex::MarkIndex(const level* bfl) {
  for (; bfl != nullptr; bfl = bfl->next) {
    marks_.emplace(foldedname(bfl->name), bfl->onrand);  // keeps the first entry
  }
}

int16_t MarkIndex::checkifonrand(std::string_view name) const {
  const auto it = marks_.find(foldedname(name));
  return it == marks_.end() ? int16_t{0} : it->second;
}

}  // namespace kvstage
