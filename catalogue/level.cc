#include "catalogue/level.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

namespace kvstage {

namespace {

// A block of records that a ListBuilder handed to a list. killlist releases
// its records one by one, from any record on, so the block counts those still
// in use and is freed with the last.
struct Block {
  level* begin;
  level* end;
  size_t live;

  bool holds(const level* l) const {
    return !std::less<const level*>()(l, begin) && std::less<const level*>()(l, end);
  }
};

// The blocks in use, few at any time: one for each level list built.
class Blocks {
 public:
  bool add(level* begin, size_t count) {
    const std::lock_guard lock(mutex_);
    try {
      blocks_.push_back(Block{begin, begin + count, count});
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Releases each record from l to the end of its list exactly once.
  void release(level* l) {
    const std::lock_guard lock(mutex_);
    size_t last = 0;  // the block of the record before, most often this one's
    while (l != nullptr) {
      level* next = l->next;
      if (last >= blocks_.size() || !blocks_[last].holds(l)) {
        last = find(l);
      }
      if (last == blocks_.size()) {
        delete l;  // a record of its own, from newlevel
      } else if (--blocks_[last].live == 0) {
        std::free(blocks_[last].begin);
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(last));
      }
      l = next;
    }
  }

 private:
  size_t find(const level* l) const {
    const auto it =
        std::find_if(blocks_.begin(), blocks_.end(), [l](const Block& b) { return b.holds(l); });
    return static_cast<size_t>(it - blocks_.begin());
  }

  std::mutex mutex_;
  std::vector<Block> blocks_;
};

// Never destroyed, so that a list released by another static object at exit
// still finds it.
Blocks& blocks() {
  static auto* all = new Blocks;
  return *all;
}

void copyname(level* rec, std::string_view name) {
  const size_t length = std::min(name.size(), static_cast<size_t>(kNameMax));
  std::memcpy(rec->name, name.data(), length);
  std::memset(rec->name + length, 0, sizeof rec->name - length);
}

}  // namespace

level* newlevel(const char* name, int16_t onrand) {
  auto* rec = new (std::nothrow) level{};
  if (rec == nullptr) {
    return nullptr;
  }
  copyname(rec, std::string_view(name, strnlen(name, kNameMax)));
  rec->onrand = onrand;
  return rec;
}

level* numtolevel(int n, level* l) {
  for (; l != nullptr; l = l->next) {
    if (l->num == n) {
      return l;
    }
  }
  return nullptr;
}

void killlist(level* l) {
  if (l != nullptr) {
    blocks().release(l);
  }
}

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
  if (!blocks().add(records_, size_)) {
    return nullptr;  // the destructor frees the records
  }
  for (size_t i = 0; i + 1 < size_; ++i) {
    records_[i].next = &records_[i + 1];
  }
  level* head = records_;
  records_ = nullptr;
  size_ = capacity_ = 0;
  return head;
}

bool samename(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char ca = foldascii(*a);
    const char cb = foldascii(*b);
    if (ca != cb) {
      return false;
    }
    if (ca == '\0') {
      return true;
    }
  }
}

}  // namespace kvstage
