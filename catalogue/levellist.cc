#include "catalogue/levellist.h"

#include "catalogue/markindex.h"
#include "catalogue/stagefile.h"

namespace kvstage {

static bool isnamebyte(unsigned char c) {
  return c > 0x20 && c != 0x7F;  // 0x80 to 0xFF are kept: they are code page 437 glyphs
}

static bool hasdatextension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot != 4) {
    return false;
  }
  const std::string_view ext = name.substr(dot + 1);
  return (ext[0] | 0x20) == 'd' && (ext[1] | 0x20) == 'a' && (ext[2] | 0x20) == 't';
}

bool islevelname(std::string_view name) {
  if (name.empty() || name.size() > kNameMax || name.front() == '.') {
    return false;
  }
  for (const char c : name) {
    if (!isnamebyte(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return hasdatextension(name);
}

int getlevels(level** bl, Directory& dir, StageStore& stg) {
  *bl = nullptr;
  level* bfl = loadstagefile(stg);
  const MarkIndex marks(bfl);
  killlist(bfl);

  int count = 0;
  level** tail = bl;
  dir.scan(islevelname, [&](std::string_view name) {
    const std::string copy(name);
    level* rec = newlevel(copy.c_str(), marks.checkifonrand(name));
    if (rec == nullptr) {
      return false;  // out of memory: keep what was listed
    }
    rec->num = static_cast<int16_t>(++count);
    *tail = rec;
    tail = &rec->next;
    return count < kMaxLevels;
  });
  return count;
}

}  // namespace kvstage
