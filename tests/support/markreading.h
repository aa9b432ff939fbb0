// The two ways the start-up reads a stage mark file's entries for the levels
// of a directory, side by side: the general reader with the saved line
// compared, and the quick take of a saved line in front of it. For the tests
// and the fuzz target that hold the two to the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/stagefile.h"

namespace kvstage::test {

// What reading the next entry for a level gives.
struct EntryRead {
  bool named = false;  // the entry names the level
  int16_t mark = 0;
  size_t offset = 0;   // where the reader stands after it
  bool saved = false;  // the entry is just the line a save writes
  bool operator==(const EntryRead&) const = default;
};

// The general way: the next entry, and its line compared with a save's.
inline EntryRead readgeneral(MarkReader& reader, std::string_view name) {
  EntryRead read;
  std::string_view next;
  std::string line;
  read.named = reader.next(next, read.mark, read.saved, line) && next == name;
  read.offset = reader.offset();
  read.saved = read.named && read.saved;
  return read;
}

// The saved line taken at once where takesaved does, else the general way;
// taken counts the lines it took.
inline EntryRead readfast(MarkReader& reader, std::string_view name, int& taken) {
  EntryRead read;
  if (reader.takesaved(name, read.mark)) {
    ++taken;
    read.named = true;
    read.saved = true;
    read.offset = reader.offset();
    return read;
  }
  return readgeneral(reader, name);
}

// Reads the entries for names, in order, both ways, up to the first entry
// that does not name its level; false at the first read where the two ways
// differ. taken counts the lines the quick way took.
inline bool readbothways(std::string_view bytes, const std::vector<std::string>& names,
                         int& taken) {
  MarkReader general(bytes);
  MarkReader fast(bytes);
  for (const std::string& name : names) {
    const EntryRead slow = readgeneral(general, name);
    if (readfast(fast, name, taken) != slow) return false;
    if (!slow.named) break;
  }
  return true;
}

}  // namespace kvstage::test
