// Names looked up with their ASCII letters folded, a word at a time: the
// levels of a list, for a stage mark file whose entries come in another
// order than the levels, and the entries of the file as it is now, which a
// save merges with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/level.h"

namespace kvstage {

// The bytes of word with the ASCII letters folded to upper case, as
// foldascii folds them one at a time.
constexpr uint64_t foldword(uint64_t word) {
  constexpr uint64_t ones = ~uint64_t{0} / 0xFF;
  const uint64_t low = word & (ones * 0x7F);
  const uint64_t froma = low + ones * (0x80 - 'a');      // top bit: at least 'a'
  const uint64_t pastz = low + ones * (0x80 - 'z' - 1);  // top bit: past 'z'
  const uint64_t lower = froma & ~pastz & ~word & (ones * 0x80);
  return word ^ (lower >> 2);  // 0x80 >> 2 is the case bit
}

// A name of at most kNameMax bytes folded, zero-padded, in two words.
struct FoldedName {
  uint64_t head = 0;
  uint32_t tail = 0;
  bool operator==(const FoldedName&) const = default;
};

// The folded name of the length bytes at name, at most kNameMax.
FoldedName foldedname(const char* name, size_t length);

// The folded name of a level: its name field ends in NULs, so its words are
// read as they stand.
inline FoldedName foldedname(const level& rec) {
  uint64_t head = 0;
  uint32_t tail = 0;
  std::memcpy(&head, rec.name, 8);
  std::memcpy(&tail, rec.name + 8, 4);
  return FoldedName{foldword(head), static_cast<uint32_t>(foldword(tail))};
}

// Where a folded name lands among 2^32 places: every bit of it spread over
// the top ones.
inline uint32_t foldedhash(const FoldedName& key) {
  uint64_t z = key.head ^ (uint64_t{key.tail} * 0x9E3779B97F4A7C15U);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// The numbers of the levels of a list in an open table of half as many
// places again, sized once: two bytes a place, where every level number
// fits. A name asked for is folded once and compared a word at a time.
class LevelIndex {
 public:
  // The index of l, which must outlive it; empty where memory for it cannot
  // be had (ok() says so).
  explicit LevelIndex(const LevelList& l);
  bool ok() const { return !slots_.empty() || l_.empty(); }

  // Calls each(rec, exact) for every level of the list whose name matches
  // name once folded, in no particular order; exact: it is name itself.
  template <class Each>
  void eachfolded(std::string_view name, Each each) const {
    if (slots_.empty() || name.empty() || name.size() > kNameMax) return;
    const FoldedName key = foldedname(name.data(), name.size());
    const uint32_t hash = foldedhash(key);
    for (size_t at = placeof(hash);; at = at + 1 == slots_.size() ? 0 : at + 1) {
      const uint16_t slot = slots_[at];
      if (slot == 0) return;
      if (!sameflag(slot, hash)) continue;
      const level& rec = l_[numof(slot)];
      if (foldedname(rec) == key) {
        each(rec, rec.name[name.size()] == '\0' && samebytes(rec.name, name.data(), name.size()));
        if (!twins_) return;  // no other level has this name folded
      }
    }
  }

 private:
  // A place holds a level number, and in its top bit a bit of the hash of
  // the level's name, which tells most other names apart at once.
  static constexpr uint16_t kFlag = 0x8000;
  static uint16_t flagof(uint32_t hash) { return (hash & 1) != 0 ? kFlag : uint16_t{0}; }
  static bool sameflag(uint16_t slot, uint32_t hash) { return (slot & kFlag) == flagof(hash); }
  static int numof(uint16_t slot) { return slot & ~kFlag; }
  size_t placeof(uint32_t hash) const {
    return static_cast<size_t>((uint64_t{hash} * slots_.size()) >> 32);
  }

  const LevelList& l_;
  std::vector<uint16_t> slots_;  // level numbers; 0: a free place
  bool twins_ = false;           // two levels have the same name folded
};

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
