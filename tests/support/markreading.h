// How the start-up reads a stage mark file's entries for the levels of a
// directory: each entry with the level's name expected, which a line just
// as a save writes it is taken for at once, beside a reading that expects
// nothing and compares each line with what a save writes. For the tests and
// the fuzz target that hold the two to the same result.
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

// The next entry, expecting nothing, and its line compared with a save's.
inline EntryRead readgeneral(MarkReader& reader, std::string_view bytes, std::string_view name) {
  EntryRead read;
  const size_t at = reader.offset();
  std::string_view next;
  read.named = reader.next(next, read.mark) && next == name;
  read.offset = reader.offset();
  std::string line;
  appendmarkline(line, read.mark, next, at == 0);
  read.saved = read.named && bytes.substr(at, read.offset - at) == line;
  return read;
}

// The next entry with name expected; taken counts the lines taken at once.
inline EntryRead readfast(MarkReader& reader, std::string_view name, int& taken) {
  EntryRead read;
  std::string_view next;
  read.named = reader.next(next, read.mark, name) && next == name;
  if (read.named && next.data() == name.data()) ++taken;  // name itself came back
  read.saved = read.named && reader.saved();
  read.offset = reader.offset();
  return read;
}

// Reads the entries for names, in order, both ways, up to the first entry
// that does not name its level; false at the first read where the two ways
// differ. taken counts the lines the quick way took.
inline bool readbothways(std::string_view bytes, const std::vector<std::string>& names,
                         int& taken) {
  MarkReader general(bytes);
  MarkReader fast(bytes);
  for (const std::string& name : names) {
    const EntryRead slow = readgeneral(general, bytes, name);
    if (readfast(fast, name, taken) != slow) return false;
    if (!slow.named) break;
  }
  return true;
}

}  // namespace kvstage::test
