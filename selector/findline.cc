/*
 * Searches level names for a piece of text and edits that text as it is typed, byte by byte. A
 * search folds the names once, keeps them for later calls, and folds the sought text the same way,
 * so that matching is a plain byte comparison. The editor holds back the bytes of an unfinished
 * UTF-8 character until it is whole, and counts off those of one that does not fit; it is never
 * doing both at once.
 */
#include "selector/findline.h"

#include <algorithm>
#include <cstring>

#include "screen/console/cp437.h"

namespace kvstage {

namespace {

// Done by hand so that no locale has a say and bytes past ASCII stay as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Whether name holds text, both folded.
bool holds(const char* name, size_t length, std::string_view text) {
  // The text must not be empty, since front() needs a byte; find lets an empty one match before it
  // calls this.
  if (text.size() > length) return false;
  const char lead = text.front();
  for (size_t at = 0; at + text.size() <= length; ++at) {
    if (name[at] != lead) continue;
    size_t k = 1;
    while (k < text.size() && name[at + k] == text[k]) ++k;
    if (k == text.size()) return true;
  }
  return false;
}

}  // namespace

int FoldedNames::find(const LevelList& bl, std::string_view text, Seek seek, int num) {
  const level* head = numtolevel(1, bl);
  // The list counts as unchanged while its first level's address and its size are the same;
  // otherwise the names are folded anew.
  if (head_ != head || names_.size() != static_cast<size_t>(bl.size())) {
    head_ = head;
    names_.clear();
    names_.reserve(static_cast<size_t>(bl.size()));
    for (const level& l : bl) {
      Name name{};
      name.length = static_cast<uint8_t>(std::strlen(l.name));
      for (size_t i = 0; i < name.length; ++i) name.bytes[i] = lower(l.name[i]);
      names_.push_back(name);
    }
  }
  const std::string sought = folded(text);
  int first = 0;   // the first match
  int before = 0;  // the last match before num
  int after = 0;   // the first match after num
  int last = 0;    // the last match
  for (size_t i = 0; i < names_.size(); ++i) {
    const Name& name = names_[i];
    if (!sought.empty() && !holds(name.bytes.data(), name.length, sought)) continue;
    const int n = static_cast<int>(i) + 1;
    if (first == 0) first = n;
    // Overwritten by each match before num, so the nearest one remains, while `after` keeps the
    // first it gets. With matches 1, 3, 4 and num 3, before is 1 and after is 4.
    if (n < num) before = n;
    if (n > num && after == 0) after = n;
    last = n;
    if (seek == Seek::first) break;
  }
  switch (seek) {
    case Seek::first:
      return first;
    case Seek::next:
      return after != 0 ? after : first;
    case Seek::previous:
      if (num == 0) return last;
      return before != 0 ? before : last;
  }
  return 0;
}

bool FindText::add(uint8_t byte) {
  if (skip_ > 0) {
    if (utf8continuation(byte)) {
      --skip_;
      return false;
    }
    // The ignored character broke off early, so this byte starts afresh below.
    skip_ = 0;
  }
  bool changed = false;
  if (!partial_.empty()) {
    if (utf8continuation(byte)) {
      partial_.push_back(static_cast<char>(byte));
      if (partial_.size() < need_) return false;
      text_ += partial_;
      partial_.clear();
      return true;
    }
    // The character broke off: its bytes count one by one.
    text_ += partial_;
    partial_.clear();
    changed = true;
  }
  const int length = utf8length(byte);
  // The whole length is checked at the first byte: with 10 of 12 bytes used, a three-byte
  // character is refused and its two other bytes are skipped.
  if (text_.size() + static_cast<size_t>(std::max(length, 1)) > static_cast<size_t>(kNameMax)) {
    // No level name holds more, so neither can the text: the rest of a
    // paste is dropped a whole character at a time.
    skip_ = static_cast<size_t>(std::max(length - 1, 0));
    return changed;
  }
  if (length > 1) {
    partial_.push_back(static_cast<char>(byte));
    need_ = static_cast<size_t>(length);
    return changed;
  }
  text_.push_back(static_cast<char>(byte));
  return true;
}

bool FindText::takeback() {
  if (!partial_.empty()) {
    partial_.clear();
    return true;
  }
  if (text_.empty()) return false;
  size_t start = text_.size() - 1;
  while (start > 0 && text_.size() - start < 4 &&
         utf8continuation(static_cast<uint8_t>(text_[start]))) {
    --start;
  }
  const auto lead = static_cast<uint8_t>(text_[start]);
  // The bytes walked over are not one whole character, so a single byte goes. In "a\x80" the walk
  // stops at 'a', whose length is 1 and not 2, and the 'a' stays.
  if (static_cast<size_t>(utf8length(lead)) != text_.size() - start) start = text_.size() - 1;
  text_.erase(start);
  return true;
}

void FindText::clear() {
  text_.clear();
  partial_.clear();
  // need_ can stay: it is set again whenever a character begins.
  skip_ = 0;
}

}  // namespace kvstage
