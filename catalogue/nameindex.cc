#include "catalogue/nameindex.h"

#include <cstring>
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

namespace {

bool fits(std::string_view name) { return !name.empty() && name.size() <= kNameMax; }

}  // namespace

MarkIndex::Key MarkIndex::keyof(const char* name, size_t length, uint32_t entry) {
  const FoldedName folded = foldedname(name, length);
  return Key{folded.head, folded.tail, entry};
}

size_t MarkIndex::runof(const Key& key) const {
  return foldedhash(FoldedName{key.head, key.tail}) >> (32 - bits_);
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
    broken_ = true;  // an index without some entries would find wrong marks
    return false;
  }
  indexed_ = false;
  return true;
}

// The key of entry i: its name ends in NULs, so its words are read as they
// stand.
MarkIndex::Key MarkIndex::keyat(size_t i) const {
  const Entry& e = entries_[i];
  uint64_t head = 0;
  uint32_t tail = 0;
  std::memcpy(&head, e.name, 8);
  std::memcpy(&tail, e.name + 8, 4);
  return Key{foldword(head), static_cast<uint32_t>(foldword(tail)), static_cast<uint32_t>(i)};
}

// A counting sort: the keys in entry order, the runs' starts, then each key
// at its run's next place, so that each run keeps the entries' order.
void MarkIndex::index() const {
  if (indexed_ || broken_) return;
  indexed_ = true;
  bits_ = 4;
  while ((size_t{1} << bits_) < entries_.size()) ++bits_;
  try {
    std::vector<Key> keys(entries_.size());
    starts_.assign((size_t{1} << bits_) + 1, 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
      keys[i] = keyat(i);
      ++starts_[runof(keys[i]) + 1];
    }
    for (size_t r = 1; r < starts_.size(); ++r) starts_[r] += starts_[r - 1];
    keys_.resize(keys.size());
    std::vector<uint32_t> at(starts_.begin(), starts_.end() - 1);
    for (const Key& key : keys) keys_[at[runof(key)]++] = key;
  } catch (const std::bad_alloc&) {
    keys_.clear();
    starts_.clear();
    broken_ = true;
  }
}

int MarkIndex::entryof(std::string_view name) const {
  int decides = -1;
  bool exactly = false;
  eachfolded(name, [&](int entry, bool exact) {
    if (exactly) return;
    if (exact) {
      decides = entry;  // the first of exactly this name
      exactly = true;
    } else if (decides < 0) {
      decides = entry;
    }
  });
  return decides;
}

std::pair<const MarkIndex::Key*, const MarkIndex::Key*> MarkIndex::candidates(
    std::string_view name) const {
  if (!fits(name) || entries_.empty()) return {nullptr, nullptr};
  index();
  if (broken_) return {nullptr, nullptr};
  keyasked_ = keyof(name.data(), name.size(), 0);
  const size_t run = runof(keyasked_);
  return {keys_.data() + starts_[run], keys_.data() + starts_[run + 1]};
}

}  // namespace kvstage
