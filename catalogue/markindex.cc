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

size_t MarkIndex::findslot(uint32_t hash, const char* folded, const char* name,
                           size_t length) const {
  const size_t mask = capacity_ - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.length == 0 ||
        (s.hash == hash && s.length == length && std::memcmp(s.folded, folded, length) == 0 &&
         std::memcmp(s.name, name, length) == 0)) {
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
    const Slot& s = old[i];
    if (s.length != 0) {
      slots_[findslot(s.hash, s.folded, s.name, s.length)] = s;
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
  Slot& s = slots_[findslot(hash, folded, name.data(), name.size())];
  if (s.length == 0) {  // exactly this name already there keeps its first mark
    s.hash = hash;
    s.order = static_cast<uint32_t>(size_);
    s.mark = mark;
    s.length = static_cast<uint8_t>(name.size());
    std::memcpy(s.folded, folded, name.size());
    std::memcpy(s.name, name.data(), name.size());
    ++size_;
  }
  return true;
}

std::optional<int16_t> MarkIndex::find(std::string_view name) const {
  if (size_ == 0 || !fits(name)) {
    return std::nullopt;
  }
  char folded[kNameMax];
  const uint32_t hash = fold(name, folded);
  const Slot* first = nullptr;
  const size_t mask = capacity_ - 1;
  for (size_t i = hash & mask; slots_[i].length != 0; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.hash != hash || s.length != name.size() ||
        std::memcmp(s.folded, folded, name.size()) != 0) {
      continue;
    }
    if (std::memcmp(s.name, name.data(), name.size()) == 0) {
      return s.mark;
    }
    if (first == nullptr || s.order < first->order) {
      first = &s;
    }
  }
  if (first == nullptr) {
    return std::nullopt;
  }
  return first->mark;
}

}  // namespace kvstage
