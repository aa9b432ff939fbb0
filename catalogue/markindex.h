// Remembered marks looked up by level file name: the entries of a stage
// mark file as it is now, which a save merges with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/level.h"

namespace kvstage {

// Remembered marks looked up by level file name, in a vector sorted by
// the hash of the folded names (a counting sort, in one pass), with the
// start of each hash's run of entries: building a level list of n files
// against m remembered entries takes n + m steps. Names match with ASCII
// letters folded. An entry with exactly the name asked for decides; where
// none has it, the first entry that matches once folded does, so that twin
// files LEVEL1.DAT and level1.dat each keep their own mark.
class MarkIndex {
 public:
  // Room for about n names.
  void reserve(size_t n);
  // Remembers mark for name, as the entry numbered by the entries added
  // before it. False when the name could be no level's (empty or longer than
  // kNameMax) or memory for it cannot be had; the entry is then left out.
  bool add(std::string_view name, int16_t mark);
  // The mark remembered for name, or 0 when the name is not remembered.
  int16_t checkifonrand(std::string_view name) const { return find(name).value_or(0); }
  // The mark remembered for name, or nothing when the name is not remembered.
  std::optional<int16_t> find(std::string_view name) const {
    const int entry = entryof(name);
    return entry < 0 ? std::nullopt : std::optional<int16_t>(markof(entry));
  }
  // The number of the entry that decides for name; -1: none.
  int entryof(std::string_view name) const;
  // The mark of the entry numbered entry.
  int16_t markof(int entry) const { return entries_[static_cast<size_t>(entry)].mark; }
  // Calls each(entry, exact) for every entry whose name matches name once
  // folded, in the order added; exact: it is name itself.
  template <class Each>
  void eachfolded(std::string_view name, Each each) const {
    const auto [from, to] = candidates(name);
    for (const Key* k = from; k != to; ++k) {
      if (k->head != keyasked_.head || k->tail != keyasked_.tail) continue;
      const Entry& e = entries_[k->entry];
      each(static_cast<int>(k->entry),
           e.length == name.size() && samebytes(e.name, name.data(), name.size()));
    }
  }

 private:
  struct Key {  // a folded name of at most 12 bytes, zero-padded, and its entry
    uint64_t head;
    uint32_t tail;
    uint32_t entry;
  };
  struct Entry {
    int16_t mark;
    uint8_t length;
    char name[kNameMax];  // as remembered
  };
  static Key keyof(const char* name, size_t length, uint32_t entry);
  // The hash run of a key, of 2^bits_.
  size_t runof(const Key& key) const;
  // Sorts the keys of every entry by hash, where entries came since.
  void index() const;
  Key keyat(size_t i) const;
  // The keys of name's hash run; keyasked_ is name's own.
  std::pair<const Key*, const Key*> candidates(std::string_view name) const;

  std::vector<Entry> entries_;
  mutable std::vector<Key> keys_;         // by hash run, each run in the order added
  mutable std::vector<uint32_t> starts_;  // where each run starts in keys_, and the end
  mutable Key keyasked_{};
  mutable int bits_ = 0;
  mutable bool indexed_ = true;
  mutable bool broken_ = false;  // memory ran out: nothing is found
};

}  // namespace kvstage
