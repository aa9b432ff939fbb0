#include "catalogue/markindex.h"

#include <cstring>
#include <new>

#include "catalogue/shortbytes.h"

namespace kvstage {

namespace {

bool fits(std::string_view name) { return !name.empty() && name.size() <= kNameMax; }

// The bytes of word with the ASCII letters folded to upper case, as
// foldascii folds them one at a time.
template <typename Word>
constexpr Word foldword(Word word) {
  constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF;
  const Word low = word & (ones * 0x7F);
  const Word froma = low + ones * (0x80 - 'a');      // top bit: at least 'a'
  const Word pastz = low + ones * (0x80 - 'z' - 1);  // top bit: past 'z'
  const Word lower = froma & ~pastz & ~word & (ones * 0x80);
  return word ^ (lower >> 2);  // 0x80 >> 2 is the case bit
}

// The words that begin and end a name of length bytes, folded: the whole
// name, for a name of 4 bytes or more.
struct FoldedEnds {
  uint64_t first = 0;
  uint64_t last = 0;
  bool operator==(const FoldedEnds&) const = default;
};

FoldedEnds foldedends(const char* name, size_t length) {
  FoldedEnds ends;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  if (length >= 4) {
    bothwords(p, length, [&](auto first, auto last) {
      ends.first = foldword(first);
      ends.last = foldword(last);
      return true;
    });
  } else {
    for (size_t i = 0; i < length; ++i) {
      ends.first = ends.first << 8 | static_cast<unsigned char>(foldascii(static_cast<char>(p[i])));
    }
  }
  return ends;
}

bool samefolded(const char* a, const char* b, size_t length) {
  return foldedends(a, length) == foldedends(b, length);
}

// Spreads every bit of z over all the others (the finish of splitmix64).
constexpr uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
  return z ^ (z >> 31);
}

}  // namespace

// The hash of the folded name, from the words that begin and end it.
uint32_t MarkIndex::hashof(const char* name, size_t length) {
  const FoldedEnds ends = foldedends(name, length);
  return static_cast<uint32_t>(mix(ends.first ^ mix(ends.last ^ length)));
}

void MarkIndex::reserve(size_t n) {
  try {
    entries_.reserve(n);
  } catch (const std::bad_alloc&) {
    // The entries grow as they come instead.
  }
}

bool MarkIndex::add(std::string_view name, int16_t mark) {
  if (!fits(name) || broken_) return false;
  Entry entry{mark, static_cast<uint8_t>(name.size()), {}};
  std::memcpy(entry.name, name.data(), name.size());
  try {
    entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!indexed_) return true;
  try {
    hashes_.push_back(hashof(entry.name, entry.length));
  } catch (const std::bad_alloc&) {
    entries_.pop_back();
    return false;
  }
  if (!insert(static_cast<uint32_t>(entries_.size() - 1))) {
    entries_.pop_back();
    hashes_.pop_back();
    return false;
  }
  return true;
}

// Puts entry into the table unless an entry with exactly its name is there;
// grows the table to stay at most half full.
bool MarkIndex::insert(uint32_t entry) const {
  if (2 * (distinct_ + 1) > slots_.size()) {
    std::vector<uint32_t> old;
    try {
      old.assign(slots_.empty() ? 16 : 2 * slots_.size(), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const uint32_t slot : old) {
      if (slot == 0) continue;
      size_t i = hashes_[slot - 1] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  const Entry& e = entries_[entry];
  const uint32_t hash = hashes_[entry];
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    const Entry& s = entries_[slots_[i] - 1];
    if (s.length == e.length && sameshort(s.name, e.name, e.length)) {
      return true;  // exactly this name already there keeps its first mark
    }
  }
  slots_[i] = entry + 1;
  ++distinct_;
  return true;
}

void MarkIndex::index() const {
  if (indexed_) return;
  indexed_ = true;
  size_t room = 16;
  while (room < 2 * entries_.size()) room *= 2;
  try {
    hashes_.resize(entries_.size());
    slots_.assign(room, 0);
  } catch (const std::bad_alloc&) {
    // Without memory for the table no entry can be found.
    hashes_.clear();
    slots_.clear();
    broken_ = true;
    return;
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    hashes_[i] = hashof(entries_[i].name, entries_[i].length);
    insert(static_cast<uint32_t>(i));  // the room is there: it never grows here
  }
}

std::optional<int16_t> MarkIndex::find(std::string_view name) const {
  if (entries_.empty() || !fits(name)) return std::nullopt;
  index();
  if (slots_.empty()) return std::nullopt;
  const uint32_t hash = hashof(name.data(), name.size());
  const size_t mask = slots_.size() - 1;
  uint32_t first = 0;  // the first entry that matches folded, + 1
  for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    const Entry& e = entries_[slot - 1];
    if (hashes_[slot - 1] != hash || e.length != name.size()) continue;
    if (sameshort(e.name, name.data(), name.size())) return e.mark;
    if ((first == 0 || slot < first) && samefolded(e.name, name.data(), name.size())) {
      first = slot;
    }
  }
  if (first == 0) return std::nullopt;
  return entries_[first - 1].mark;
}

size_t MarkIndex::size() const {
  index();
  return distinct_;
}

}  // namespace kvstage
