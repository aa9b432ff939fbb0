// The level record and the lists built from it.
#pragma once

#include <cstdint>

namespace kvstage {

inline constexpr int kNameMax = 12;       // a level file name fits 8.3
inline constexpr int kMaxLevels = 32767;  // level numbers are 16-bit signed

// One level file of the game directory, or one mark remembered in the stage
// mark file. Lists of these are singly linked; every record is allocated by
// itself and released by killlist.
struct level {
  char name[kNameMax + 1];
  int16_t onrand;  // 1 = marked with R; other non-zero values only come from a stage mark file
  int16_t num;     // 1-based position in the level list
  level* next;
};

// A new record with the given name (at most kNameMax bytes) and mark, or null
// when memory cannot be had. `num` is 0 and `next` null.
level* newlevel(const char* name, int16_t onrand);

// The first record whose num is n, or null.
level* numtolevel(int n, level* l);

// Releases every record from l to the end of the list; l may be null.
void killlist(level* l);

// A name byte with the ASCII letters folded to upper case; every other byte,
// 0x80 to 0xFF included, stays as it is.
inline char foldascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names compare equal byte by byte, with only the ASCII letters folded.
bool samename(const char* a, const char* b);

}  // namespace kvstage
