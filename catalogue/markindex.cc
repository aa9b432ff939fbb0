#include "catalogue/markindex.h"

#include <cstring>
#include <new>

#include "catalogue/levelindex.h"

namespace kvstage {

namespace {

bool fits(std::string_view name) { return !name.empty() && name.size() <= kNameMax; }

}  // namespace

MarkIndex::Key MarkIndex::keyof(const char* name, size_t length, uint32_t entry) {
  uint64_t head = 0;
  uint64_t tail = 0;
  if (length >= 8) {
    // The bytes past the eighth, from a word that ends where the name does.
    std::memcpy(&head, name, 8);
    uint32_t last = 0;
    std::memcpy(&last, name + length - 4, 4);
    tail = length == 8 ? 0 : last >> (8 * (12 - length));
  } else {
    unsigned char bytes[8] = {};
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(name[i]);
    std::memcpy(&head, bytes, 8);
  }
  return Key{foldword(head), static_cast<uint32_t>(foldword(tail)), entry};
}

size_t MarkIndex::runof(const Key& key) const {
  // The finish of splitmix64 spreads every bit of the name over the top ones.
  uint64_t z = key.head ^ (uint64_t{key.tail} * 0x9E3779B97F4A7C15U);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
  return static_cast<size_t>((z ^ (z >> 31)) >> (64 - bits_));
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
