// The level record, the lists built from it, and the rules for level names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace kvstage {

inline constexpr int kNameMax = 12;       // a level file name fits 8.3
inline constexpr int kMaxLevels = 32767;  // level numbers are 16-bit signed

// One level file of the game directory, or one mark remembered in the stage
// mark file.
struct level {
  char name[kNameMax + 1];
  int16_t onrand;  // 1 = marked with R; other non-zero values only come from a stage mark file
  int16_t num;     // 1-based position in the level list
};

// True for a name that matches "*.dat" in any letter case. Inline: the scan
// asks it of every name in the directory.
inline bool isdatname(std::string_view name) {
  // The last point starts the last four bytes: ".dat" in any case.
  const size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'd' &&
         (name[n - 2] | 0x20) == 'a' && (name[n - 1] | 0x20) == 't';
}

// True for a name of at most kNameMax bytes without white-space or control
// bytes (such a name could not be stored in the stage mark file): what a
// level name is besides a "*.dat" name that is not hidden.
bool haslevelbytes(std::string_view name);

// A list of levels, numbered from 1 in the order appended, that owns its
// records: they go with it.
class LevelList {
 public:
  // Appends a record with name (at most kNameMax bytes are kept) and mark;
  // false when memory for it cannot be had.
  bool append(std::string_view name, int16_t onrand);

  // Room for n records, so that appending as many moves none; where memory
  // for it cannot be had the list grows as records come instead.
  void reserve(int n);

  int size() const { return static_cast<int>(levels_.size()); }
  // The bytes of all the names, which a save writes.
  size_t namebytes() const { return namebytes_; }
  bool empty() const { return levels_.empty(); }

  // The levels from number first on, at most count of them: a page of the grid.
  std::span<const level> page(int first, int count) const;

  // Releases every record: the list is empty.
  void clear();

  // The level numbered n (from 1), which must be listed.
  level& operator[](int n) { return levels_[static_cast<size_t>(n - 1)]; }
  const level& operator[](int n) const { return levels_[static_cast<size_t>(n - 1)]; }

  auto begin() { return levels_.begin(); }
  auto end() { return levels_.end(); }
  auto begin() const { return levels_.begin(); }
  auto end() const { return levels_.end(); }

 private:
  std::vector<level> levels_;
  size_t namebytes_ = 0;
};

// The level whose num is n, or null; at once, whatever the length of l.
level* numtolevel(int n, LevelList& l);
const level* numtolevel(int n, const LevelList& l);

// Releases every record of l.
void killlist(LevelList& l);

// A name byte with the ASCII letters folded to upper case; every other byte,
// 0x80 to 0xFF included, stays as it is.
inline char foldascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the n bytes at a, n at most 16, are those at b: two words that may
// overlap cover them, where a loop would take one a byte.
inline bool samebytes(const void* a, const void* b, size_t n) {
  const auto word = [](const void* at, auto zero) {
    std::memcpy(&zero, at, sizeof zero);
    return zero;
  };
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  if (n >= 8) {
    return word(x, uint64_t{}) == word(y, uint64_t{}) &&
           word(x + n - 8, uint64_t{}) == word(y + n - 8, uint64_t{});
  }
  if (n >= 4) {
    return word(x, uint32_t{}) == word(y, uint32_t{}) &&
           word(x + n - 4, uint32_t{}) == word(y + n - 4, uint32_t{});
  }
  return std::memcmp(x, y, n) == 0;
}

// Names that differ at most in the case of ASCII letters.
inline bool samefolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldascii(a[i]) != foldascii(b[i])) return false;
  }
  return true;
}

}  // namespace kvstage
