#include "selector/findline.h"

#include <algorithm>

#include "screen/console/cp437.h"

namespace kvstage {

namespace {

bool iscontinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

bool holds(const level& l, std::string_view text) { return namecontains(l.name, text); }

}  // namespace

bool namecontains(std::string_view name, std::string_view text) {
  if (text.size() > name.size()) return false;
  for (size_t at = 0; at + text.size() <= name.size(); ++at) {
    size_t k = 0;
    while (k < text.size() && foldascii(name[at + k]) == foldascii(text[k])) ++k;
    if (k == text.size()) return true;
  }
  return false;
}

int findlevel(const level* bl, std::string_view text, Seek seek, int num) {
  int first = 0;   // the first match
  int before = 0;  // the last match before num
  int after = 0;   // the first match after num
  int last = 0;    // the last match
  for (const level* l = bl; l != nullptr; l = l->next) {
    if (!holds(*l, text)) continue;
    if (first == 0) first = l->num;
    if (l->num < num) before = l->num;
    if (l->num > num && after == 0) after = l->num;
    last = l->num;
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
    if (iscontinuation(byte)) {
      --skip_;
      return false;
    }
    skip_ = 0;
  }
  bool changed = false;
  if (!partial_.empty()) {
    if (iscontinuation(byte)) {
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
         iscontinuation(static_cast<uint8_t>(text_[start]))) {
    --start;
  }
  const auto lead = static_cast<uint8_t>(text_[start]);
  if (static_cast<size_t>(utf8length(lead)) != text_.size() - start) start = text_.size() - 1;
  text_.erase(start);
  return true;
}

void FindText::clear() {
  text_.clear();
  partial_.clear();
  skip_ = 0;
}

}  // namespace kvstage
