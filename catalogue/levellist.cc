#include "catalogue/levellist.h"

#include <optional>
#include <string>
#include <vector>

#include "catalogue/markindex.h"
#include "catalogue/stagefile.h"

namespace kvstage {

static bool isnamebyte(unsigned char c) {
  return c > 0x20 && c != 0x7F;  // 0x80 to 0xFF are kept: they are code page 437 glyphs
}

bool isdatname(std::string_view name) {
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
  return isdatname(name);
}

int getlevels(level** bl, Directory& dir, StageStore& stg, int* unlisted, int* scanerror) {
  *bl = nullptr;
  MarkIndex marks;
  const std::optional<std::string> bytes = stg.read();
  const bool readwhole = bytes && stg.readerror() == 0;
  if (bytes) {
    indexmarks(*bytes, marks);
  }

  ListBuilder list;
  std::vector<std::string> staging;  // left by killed saves; none as a rule
  const auto wanted = [&](std::string_view name) {
    if (isstagingname(name)) {
      staging.emplace_back(name);
      return false;
    }
    return isdatname(name) && name.front() != '.';  // hidden files are not told
  };
  int left = 0;
  const int error = dir.scan(wanted, [&](std::string_view name) {
    if (!islevelname(name) || list.size() >= static_cast<size_t>(kMaxLevels)) {
      ++left;
      return true;
    }
    // Out of memory: keep what was listed.
    return list.append(name, marks.checkifonrand(name));
  });
  if (scanerror != nullptr) *scanerror = error;
  if (error != 0) {
    if (unlisted != nullptr) *unlisted = 0;
    stg.startwith(nullptr);
    return 0;  // the builder frees what was listed
  }
  if (unlisted != nullptr) *unlisted = left;
  if (!staging.empty()) {
    // Not while another run's save holds one of them, unnamed and unlocked yet.
    (void)stg.exclusive([&] {
      for (const auto& name : staging) {
        stg.removestaging(name);
      }
      return 0;
    });
  }
  const auto count = static_cast<int>(list.size());
  *bl = list.finish();
  stg.startwith(*bl);
  stg.startwhole(readwhole && *bl != nullptr && holdsexactly(*bytes, *bl));
  return *bl != nullptr ? count : 0;
}

}  // namespace kvstage
