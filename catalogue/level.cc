#include "catalogue/level.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace kvstage {

namespace {

// 0x80 to 0xFF are kept: they are code page 437 glyphs.
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0x21; c < 0x100; ++c) bytes[static_cast<size_t>(c)] = c != 0x7F;
  return bytes;
}();

void copyname(level* rec, std::string_view name) {
  const size_t length = std::min(name.size(), static_cast<size_t>(kNameMax));
  std::memcpy(rec->name, name.data(), length);
  std::memset(rec->name + length, 0, sizeof rec->name - length);
}

}  // namespace

bool isdatname(std::string_view name) {
  // The last point starts the last four bytes: ".dat" in any case.
  const size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'd' &&
         (name[n - 2] | 0x20) == 'a' && (name[n - 1] | 0x20) == 't';
}

bool islevelname(std::string_view name) {
  if (name.empty() || name.size() > kNameMax || name.front() == '.') {
    return false;
  }
  bool bytes = true;
  for (const char c : name) bytes &= kNameBytes[static_cast<unsigned char>(c)];
  return bytes && isdatname(name);
}

level* numtolevel(int n, level* l) {
  for (; l != nullptr; l = l->next) {
    if (l->num == n) {
      return l;
    }
  }
  return nullptr;
}

// The head of a list is the first record of the block that holds them all.
void killlist(level* l) { std::free(l); }

ListBuilder::~ListBuilder() { std::free(records_); }

bool ListBuilder::append(std::string_view name, int16_t onrand) {
  if (size_ == capacity_) {
    const size_t capacity = capacity_ == 0 ? 256 : capacity_ * 2;
    // The records hold no pointers into the block until finish links them,
    // so growing may move them.
    void* grown = std::realloc(records_, capacity * sizeof(level));
    if (grown == nullptr) {
      return false;
    }
    records_ = static_cast<level*>(grown);
    capacity_ = capacity;
  }
  level* rec = &records_[size_];
  copyname(rec, name);
  rec->onrand = onrand;
  rec->num = static_cast<int16_t>(size_ + 1);
  rec->next = nullptr;
  ++size_;
  return true;
}

level* ListBuilder::finish() {
  if (size_ == 0) {
    return nullptr;
  }
  if (size_ < capacity_) {
    if (void* fitted = std::realloc(records_, size_ * sizeof(level))) {
      records_ = static_cast<level*>(fitted);
      capacity_ = size_;
    }
  }
  for (size_t i = 0; i + 1 < size_; ++i) {
    records_[i].next = &records_[i + 1];
  }
  level* head = records_;
  records_ = nullptr;
  size_ = capacity_ = 0;
  return head;
}

}  // namespace kvstage
