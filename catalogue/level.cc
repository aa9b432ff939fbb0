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

// Whether a byte of word is a space or control byte: below 0x21, or 0x7F.
constexpr bool anycontrol(uint64_t word) {
  constexpr uint64_t ones = ~uint64_t{0} / 0xFF;
  constexpr uint64_t highs = ones * 0x80;
  const uint64_t below = (word - ones * 0x21) & ~word & highs;
  const uint64_t del = word ^ (ones * 0x7F);
  return (below | ((del - ones) & ~del & highs)) != 0;
}

}  // namespace

bool haslevelbytes(std::string_view name) {
  const size_t n = name.size();
  if (n > kNameMax) {
    return false;
  }
  if (n >= 8) {
    // Two words that may overlap cover the name: a test of eight bytes at a
    // time, exact for whether there is such a byte.
    uint64_t first = 0;
    uint64_t last = 0;
    std::memcpy(&first, name.data(), 8);
    std::memcpy(&last, name.data() + n - 8, 8);
    return !anycontrol(first) && !anycontrol(last);
  }
  bool bytes = true;
  for (const char c : name) bytes &= kNameBytes[static_cast<unsigned char>(c)];
  return bytes;
}

level* numtolevel(int n, LevelList& l) { return n >= 1 && n <= l.size() ? &l[n] : nullptr; }

const level* numtolevel(int n, const LevelList& l) {
  return n >= 1 && n <= l.size() ? &l[n] : nullptr;
}

void killlist(LevelList& l) { l.clear(); }

void LevelList::reserve(int n) {
  try {
    levels_.reserve(static_cast<size_t>(std::max(n, 0)));
  } catch (const std::bad_alloc&) {
    // Appending grows the list instead.
  }
}

bool LevelList::append(std::string_view name, int16_t onrand) {
  try {
    if (levels_.capacity() == 0) levels_.reserve(256);  // a few growths for thousands
    level& rec = levels_.emplace_back();                // all zero: the name ends in NULs
    std::memcpy(rec.name, name.data(), std::min(name.size(), static_cast<size_t>(kNameMax)));
    rec.onrand = onrand;
    namebytes_ += std::min(name.size(), static_cast<size_t>(kNameMax));
    rec.num = static_cast<int16_t>(levels_.size());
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
  namebytes_ = 0;
  levels_.shrink_to_fit();
}

}  // namespace kvstage
