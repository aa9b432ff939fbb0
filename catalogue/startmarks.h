// The marks the levels of a run started with, as the stage mark file gave
// them, and whether that file held just what a save of them would write: what
// a later save compares with. Held beside the level list, by its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/level.h"
#include "catalogue/markindex.h"
#include "catalogue/stagefile.h"

namespace kvstage {

struct StartMarks {
  std::vector<int16_t> marks;  // by level, from the first
  // The file read at start-up held exactly what a save of the level list
  // would write: its levels, in their order, with their marks, and nothing else.
  bool whole = false;

  // Whether mark is another than the n-th level (from 0) started with; a
  // level not seen at the start counts as started unmarked (0).
  bool changed(size_t n, int16_t mark) const { return mark != (n < marks.size() ? marks[n] : 0); }
  // Whether a level of l has another mark than it started the run with.
  bool anychanged(const LevelList& l) const;
  // Takes the marks of l as those the levels start with from now on, as
  // after a save.
  void startwith(const LevelList& l);
};

// The marks a stage mark file gives the levels of a directory, each asked for
// once, in directory order. While the file names them in that order, each is
// read off the file as it is asked for, and each line is checked to be just
// what a save writes; at the first other name every entry of the file is
// indexed.
class StartMarksReader {
 public:
  // bytes: the file as read, none where there is none; whole: read to its end.
  StartMarksReader(std::optional<std::string> bytes, bool whole);
  StartMarksReader(const StartMarksReader&) = delete;
  StartMarksReader& operator=(const StartMarksReader&) = delete;

  // The mark remembered for the next level, name: a level's (islevelname),
  // as the quick take of a saved line needs.
  int16_t of(std::string_view name) {
    int16_t mark = 0;
    if (inorder_ && reader_.takesaved(name, mark)) {
      return mark;  // the line a save writes: exact_ stays as it is
    }
    return readgeneral(name);
  }

  // The marks the levels of l start with, once every level was asked for.
  StartMarks finish(const LevelList& l) const;

 private:
  // of() for any line that is not just what a save writes.
  int16_t readgeneral(std::string_view name);

  std::optional<std::string> bytes_;
  MarkReader reader_;  // over bytes_
  bool inorder_ = true;
  bool exact_;        // every line so far as a save writes it
  std::string line_;  // the line a save writes, to compare with
  MarkIndex index_;
};

}  // namespace kvstage
