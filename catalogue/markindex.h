// Remembered marks looked up by level file name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "catalogue/level.h"

namespace kvstage {

// The remembered marks of a stage mark file, so that building a level list of
// n files against m remembered entries takes n + m steps, not n * m. Names
// match with ASCII letters folded. An entry with exactly the name asked for
// decides; where none has it, the first entry that matches once folded does,
// so that twin files LEVEL1.DAT and level1.dat each keep their own mark.
// The entries are kept in the order added; the table that finds them by name
// is made on the first search, with room for all of them.
class MarkIndex {
 public:
  // Room for about n names before the entries grow.
  void reserve(size_t n);

  // Remembers mark for name unless exactly that name is there already.
  // False when the name could be no level's (empty or longer than kNameMax)
  // or memory for it cannot be had; the entry is then left out.
  bool add(std::string_view name, int16_t mark);

  // The mark remembered for name, or 0 when the name is not remembered.
  int16_t checkifonrand(std::string_view name) const { return find(name).value_or(0); }

  // The mark remembered for name, or nothing when the name is not remembered.
  std::optional<int16_t> find(std::string_view name) const;

  // The names remembered, each counted once.
  size_t size() const;

 private:
  struct Entry {
    int16_t mark;
    uint8_t length;
    char name[kNameMax];  // as remembered
  };

  // Makes the table of every entry whose exact name came first.
  void index() const;
  bool insert(uint32_t entry) const;
  // The hash of a name with ASCII letters folded.
  static uint32_t hashof(const char* name, size_t length);

  std::vector<Entry> entries_;
  // Made by the first search, and kept up to date by add from then on.
  mutable std::vector<uint32_t> slots_;   // an entry's number + 1; 0: free
  mutable std::vector<uint32_t> hashes_;  // by entry
  mutable size_t distinct_ = 0;           // entries in the table
  mutable bool indexed_ = false;
  mutable bool broken_ = false;  // no memory for the table: nothing is found
};

}  // namespace kvstage
