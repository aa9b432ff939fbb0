#include "catalogue/markindex.h"

#include <cstring>
#include <new>

namespace kvstage {

namespace {

// The name with ASCII letters folded, and its FNV-1a hash.
uint32_t fold(std::string_view name, char* folded) {
  uint32_t hash = 2166136261U;
  for (size_t i = 0; i < name.size(); ++i) {
    folded[i] = foldascii(name[i]);
    hash = (hash ^ static_cast<unsigned char>(folded[i])) * 16777619U;
  }
  // Names that differ in their last bytes only must still spread over the
  // low bits, which pick the slot.
  hash ^= hash >> 15;
  hash *= 0x2C1B3C6DU;
  return hash ^ (hash >> 12);
}

bool fits(std::string_view name) { return !name.empty() && name.size() <= kNameMax; }

}  // namespace

void MarkIndex::reserve(size_t n) {
  size_t capacity = 16;
  while (3 * capacity < 4 * n) {
    capacity *= 2;
  }
  if (capacity > capacity_) {
    grow(capacity);
  }
}

// The slot that holds the name, or the free slot where it belongs.
size_t MarkIndex::findslot(uint32_t hash, const char* folded, size_t length) const {
  const size_t mask = capacity_ - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.length == 0 ||
        (s.hash == hash && s.length == length && std::memcmp(s.name, folded, length) == 0)) {
      return i;
    }
  }
}

bool MarkIndex::grow(size_t capacity) {
  std::unique_ptr<Slot[]> old(new (std::nothrow) Slot[capacity]());
  if (!old) {
    return false;
  }
  old.swap(slots_);
  const size_t oldcapacity = capacity_;
  capacity_ = capacity;
  for (size_t i = 0; i < oldcapacity; ++i) {
    if (old[i].length != 0) {
      slots_[findslot(old[i].hash, old[i].name, old[i].length)] = old[i];
    }
  }
  return true;
}

bool MarkIndex::add(std::string_view name, int16_t mark) {
  if (!fits(name)) {
    return false;
  }
  // At most three quarters full, so that a probe ends soon at a free slot.
  if (4 * (size_ + 1) > 3 * capacity_ && !grow(capacity_ == 0 ? 16 : 2 * capacity_)) {
    return false;
  }
  char folded[kNameMax];
  const uint32_t hash = fold(name, folded);
  Slot& s = slots_[findslot(hash, folded, name.size())];
  if (s.length == 0) {  // a name already there keeps its first mark
    s.hash = hash;
    s.mark = mark;
    s.length = static_cast<uint8_t>(name.size());
    std::memcpy(s.name, folded, name.size());
    ++size_;
  }
  return true;
}

int16_t MarkIndex::checkifonrand(std::string_view name) const {
  if (size_ == 0 || !fits(name)) {
    return 0;
  }
  char folded[kNameMax];
  const uint32_t hash = fold(name, folded);
  const Slot& s = slots_[findslot(hash, folded, name.size())];
  return s.length == 0 ? int16_t{0} : s.mark;
}

}  // namespace kvstage
