#include "catalogue/level.h"

#include <cstring>
#include <new>

namespace kvstage {

level* newlevel(const char* name, int16_t onrand) {
  auto* rec = new (std::nothrow) level{};
  if (rec == nullptr) {
    return nullptr;
  }
  std::strncpy(rec->name, name, kNameMax);
  rec->name[kNameMax] = '\0';
  rec->onrand = onrand;
  return rec;
}

level* numtolevel(int n, level* l) {
  for (; l != nullptr; l = l->next) {
    if (l->num == n) {
      return l;
    }
  }
  return nullptr;
}

void killlist(level* l) {
  while (l != nullptr) {
    level* next = l->next;
    delete l;
    l = next;
  }
}

bool samename(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char ca = foldascii(*a);
    const char cb = foldascii(*b);
    if (ca != cb) {
      return false;
    }
    if (ca == '\0') {
      return true;
    }
  }
}

}  // namespace kvstage
