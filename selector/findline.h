// The find line: a level found by a few letters of its name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/level.h"

namespace kvstage {

enum class Seek {
  first,     // the first level in list order
  next,      // the next one after the selected level, wrapping around
  previous,  // the previous one before the selected level, wrapping around
};

// The names of a level list with their ASCII letters folded, made once on the
// first search: each search after it is a plain substring search over them.
class FoldedNames {
 public:
  // The number of the level that seek finds among those whose name holds
  // text, with the ASCII letters compared without regard to case (every other
  // byte must be the same; every name holds the empty text), from level num
  // (0: none selected; the next is then the first, the previous the last); 0
  // where no name holds text. The selected level itself is found only where
  // it is the one match.
  int find(const LevelList& bl, std::string_view text, Seek seek, int num = 0);

 private:
  struct Name {
    std::array<char, kNameMax> bytes;
    uint8_t length;
  };
  const level* head_ = nullptr;  // the first level of the list the names are of
  std::vector<Name> names_;      // by level number, from 1
};

// The text typed on the find line, in UTF-8: whole characters, and the bytes
// of a character begun and not yet ended. A byte that cannot begin or go on
// with a character counts as one by itself. It holds at most kNameMax bytes,
// a level name's longest: a character that would not fit is ignored.
class FindText {
 public:
  // Takes one typed byte; true when the text changed, false while a character
  // has begun and not ended, or for a byte of one ignored.
  bool add(uint8_t byte);
  // Takes the last character back; false when there was none.
  bool takeback();
  void clear();

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty() && partial_.empty(); }

 private:
  std::string text_;
  std::string partial_;  // the bytes of the character begun
  size_t need_ = 0;      // the bytes that character has in all
  size_t skip_ = 0;      // the bytes still to come of a character ignored
};

// The find line's state, from '/' until it closes.
struct FindLine {
  bool open = false;
  FindText typed;
  bool matched = true;  // a level's name holds the text (or it is empty)
  FoldedNames names;    // the list's, for the search
  // The selection and the page shown when the line was opened: an emptied
  // text gives them back.
  int16_t openednum = 0;
  int openedpage = 0;
};

}  // namespace kvstage
