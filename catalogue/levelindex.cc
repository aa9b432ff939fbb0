/*
 * Packs level names into two folded words and builds from these a hash table of level numbers,
 * probed place by place. A zero place is free; numbers start at 1, so a filled one is never zero.
 * Without memory for it the table stays empty.
 */
#include "catalogue/levelindex.h"

#include <new>

namespace kvstage {

FoldedName foldedname(const char* name, size_t length) {
  uint64_t head = 0;
  uint64_t tail = 0;
  if (length >= 8) {
    // The bytes past the eighth, from a word that ends where the name does.
    std::memcpy(&head, name, 8);
    uint32_t last = 0;
    std::memcpy(&last, name + length - 4, 4);
    // At length 10 the last word holds bytes 6 to 9, and the shift by 16 drops the two that head
    // already has. Length 8 would shift by 32, the word's full width, which is undefined.
    tail = length == 8 ? 0 : last >> (8 * (kNameMax - length));
  } else {
    unsigned char bytes[8] = {};
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(name[i]);
    std::memcpy(&head, bytes, 8);
  }
  return FoldedName{foldword(head), static_cast<uint32_t>(foldword(tail))};
}

LevelIndex::LevelIndex(const LevelList& l) : l_(l) {
  if (l.empty()) return;
  const auto n = static_cast<size_t>(l.size());
  try {
    slots_.assign(n + n / 2 + 1, 0);  // a free place always ends a run
  } catch (const std::bad_alloc&) {
    return;
  }
  for (const level& rec : l) {
    const FoldedName key = foldedname(rec);
    const uint32_t hash = foldedhash(key);
    size_t at = placeof(hash);
    for (; slots_[at] != 0; at = at + 1 == slots_.size() ? 0 : at + 1) {
      twins_ = twins_ || (sameflag(slots_[at], hash) && foldedname(l[numof(slots_[at])]) == key);
    }
    slots_[at] = static_cast<uint16_t>(rec.num | flagof(hash));
  }
}

}  // namespace kvstage
