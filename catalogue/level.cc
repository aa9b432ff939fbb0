#include "catalogue/level.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace kvstage {

namespace {

// 0x80 to 0xFF are kept: they are code page 437 glyphs.
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0x21; c < 0x100; ++c) bytes[static_cast<size_t>(c)] = c != 0x7F;
  return bytes;
}();

void copyname(level* rec, std::string_view name) {
  const size_t length = std::min(name.size(), static_cast<size_t>(kNameMax));
  std::memcpy(rec->name, name.data(), length);
  std::memset(rec->name + length, 0, sizeof rec->name - length);
}

}  // namespace

bool isdatname(std::string_view name) {
  // The last point starts the last four bytes: ".dat" in any case.
  const size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'd' &&
         (name[n - 2] | 0x20) == 'a' && (name[n - 1] | 0x20) == 't';
}

bool islevelname(std::string_view name) {
  if (name.empty() || name.size() > kNameMax || name.front() == '.') {
    return false;
  }
  bool bytes = true;
  for (const char c : name) bytes &= kNameBytes[static_cast<unsigned char>(c)];
  return bytes && isdatname(name);
}

level* numtolevel(int n, LevelList& l) { return n >= 1 && n <= l.size() ? &l[n] : nullptr; }

const level* numtolevel(int n, const LevelList& l) {
  return n >= 1 && n <= l.size() ? &l[n] : nullptr;
}

void killlist(LevelList& l) { l.clear(); }

bool LevelList::append(std::string_view name, int16_t onrand) {
  level rec{};
  copyname(&rec, name);
  rec.onrand = onrand;
  rec.num = static_cast<int16_t>(levels_.size() + 1);
  try {
    if (levels_.capacity() == 0) levels_.reserve(256);  // a few growths for thousands
    levels_.push_back(rec);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::span<const level> LevelList::page(int first, int count) const {
  const auto size = static_cast<int>(levels_.size());
  const int from = std::clamp(first - 1, 0, size);
  const int upto = std::clamp(from + std::max(count, 0), from, size);
  return std::span<const level>(levels_).subspan(static_cast<size_t>(from),
                                                 static_cast<size_t>(upto - from));
}

void LevelList::clear() {
  levels_.clear();
  levels_.shrink_to_fit();
}

}  // namespace kvstage
