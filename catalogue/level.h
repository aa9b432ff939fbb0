// The level record, the lists built from it, and the rules for level names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvstage {

inline constexpr int kNameMax = 12;       // a level file name fits 8.3
inline constexpr int kMaxLevels = 32767;  // level numbers are 16-bit signed

// One level file of the game directory, or one mark remembered in the stage
// mark file. Lists of these are singly linked; a ListBuilder makes them and
// killlist releases them.
struct level {
  char name[kNameMax + 1];
  int16_t onrand;  // 1 = marked with R; other non-zero values only come from a stage mark file
  int16_t num;     // 1-based position in the level list
  level* next;
};

// True for a name the game can take as a level: extension "dat" in any letter
// case, at most kNameMax bytes, not hidden, and no white-space or control byte
// (such a name could not be stored in the stage mark file).
bool islevelname(std::string_view name);

// True for a name that matches "*.dat" in any letter case.
bool isdatname(std::string_view name);

// The first record whose num is n, or null.
level* numtolevel(int n, level* l);

// Releases every record of the list whose head is l (as finish gave it);
// l may be null.
void killlist(level* l);

// Builds a list whose records share one block of memory, grown as the list
// fills, so that a list of thousands of levels costs a few allocations rather
// than one per level. The records are numbered from 1 in the order appended.
// The block belongs to the list: its head is the block's first record.
class ListBuilder {
 public:
  ListBuilder() = default;
  ListBuilder(const ListBuilder&) = delete;
  ListBuilder& operator=(const ListBuilder&) = delete;
  ~ListBuilder();  // frees the records that finish did not hand out

  // Appends a record with name (at most kNameMax bytes are kept) and mark;
  // false when memory for it cannot be had.
  bool append(std::string_view name, int16_t onrand);
  size_t size() const { return size_; }

  // The head of the list, null when nothing was appended. The records belong
  // to the list from then on: killlist releases them.
  level* finish();

 private:
  level* records_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A name byte with the ASCII letters folded to upper case; every other byte,
// 0x80 to 0xFF included, stays as it is.
inline char foldascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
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
