// Remembered marks looked up by level file name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "catalogue/level.h"

namespace kvstage {

// The remembered marks of a stage mark file, so that building a level list of
// n files against m remembered entries takes n + m steps, not n * m. Names
// match with ASCII letters folded. An entry with exactly the name asked for
// decides; where none has it, the first entry that matches once folded does,
// so that twin files LEVEL1.DAT and level1.dat each keep their own mark.
// The entries lie in one open-addressing table: no allocation per entry.
class MarkIndex {
 public:
  // Room for about n names before the table grows.
  void reserve(size_t n);

  // Remembers mark for name unless exactly that name is there already.
  // False when the name could be no level's (empty or longer than kNameMax)
  // or memory for a larger table cannot be had; the entry is then left out.
  bool add(std::string_view name, int16_t mark);

  // The mark remembered for name, or 0 when the name is not remembered.
  int16_t checkifonrand(std::string_view name) const { return find(name).value_or(0); }

  // The mark remembered for name, or nothing when the name is not remembered.
  std::optional<int16_t> find(std::string_view name) const;

  size_t size() const { return size_; }

 private:
  struct Slot {
    uint32_t hash;
    uint32_t order;  // entries added before have lower numbers
    int16_t mark;
    uint8_t length;         // 0: the slot is free
    char folded[kNameMax];  // the name with ASCII letters folded
    char name[kNameMax];    // the name as remembered
  };

  bool grow(size_t capacity);
  // The slot that holds exactly name, or the free slot where it belongs.
  size_t findslot(uint32_t hash, const char* folded, const char* name, size_t length) const;

  std::unique_ptr<Slot[]> slots_;
  size_t capacity_ = 0;  // 0 or a power of two
  size_t size_ = 0;
};

}  // namespace kvstage
