// Level lists for tests: built from names and marks, read from a stage mark
// file's bytes, owned, and compared.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/level.h"
#include "catalogue/runmarks.h"
#include "catalogue/stagefile.h"

namespace kvstage::test {

// Owns a list, as the program's own holder of one does; get() hands it on
// to what reads or changes it, const or not, as a list head once was.
class List {
 public:
  List() = default;
  explicit List(LevelList l) : list_(std::move(l)) {}
  LevelList& get() const { return list_; }

 private:
  mutable LevelList list_;
};

// A list's names and marks, in list order, for comparing whole lists.
using Entries = std::vector<std::pair<std::string, int>>;

inline Entries entries(const LevelList& l) {
  Entries all;
  for (const level& rec : l) {
    all.emplace_back(rec.name, rec.onrand);
  }
  return all;
}

// A list built from entries, numbered from 1.
inline LevelList makelist(const Entries& all) {
  LevelList list;
  for (const auto& [name, mark] : all) {
    list.append(name.c_str(), static_cast<int16_t>(mark));
  }
  return list;
}

// A list of n unmarked levels named L1.DAT, L2.DAT, ...
inline List numberedlist(int n) {
  Entries all;
  for (int i = 1; i <= n; ++i) all.emplace_back("L" + std::to_string(i) + ".DAT", 0);
  return List(makelist(all));
}

// The entries of a stage mark file's bytes as a list, in file order.
inline LevelList loadmarks(std::string_view bytes) {
  LevelList list;
  MarkReader reader(bytes);
  std::string_view name;
  int16_t mark = 0;
  while (reader.next(name, mark) && list.append(name, mark)) {
  }
  return list;
}

// The entries of a stage mark file's bytes, put into index.
inline void indexmarks(std::string_view bytes, MarkIndex& index) {
  MarkReader reader(bytes);
  std::string_view name;
  int16_t mark = 0;
  while (reader.next(name, mark) && index.add(name, mark)) {
  }
}

// The bytes a save of l writes where there is no file to merge with.
inline std::string savedbytes(const LevelList& l) {
  std::string bytes;
  for (const level& rec : l) appendmarkline(bytes, rec.onrand, rec.name, bytes.empty());
  bytes.append(kStageFileEnd);
  return bytes;
}

// The entries of the store's file as a list; empty when there is no file.
inline LevelList loadstagefile(StageStore& stg) {
  const auto bytes = stg.read().bytes;
  return bytes ? loadmarks(*bytes) : LevelList{};
}

// Names compare equal byte by byte, with only the ASCII letters folded.
inline bool samename(const char* a, const char* b) {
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

}  // namespace kvstage::test
