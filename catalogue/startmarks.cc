/*
 * Hands out the marks of a stage mark file level by level and records them as the baseline for
 * later comparisons. Reading goes along the file while its order matches the levels asked for,
 * then by index for good. Whether the file was exact is settled only in the finishing step.
 */
#include "catalogue/startmarks.h"

#include <utility>

namespace kvstage {

bool StartMarks::anychanged(const LevelList& l) const {
  size_t i = 0;
  for (const level& rec : l) {
    if (changed(i++, rec.onrand)) {
      return true;
    }
  }
  return false;
}

void StartMarks::startwith(const LevelList& l) {
  marks.clear();
  marks.reserve(static_cast<size_t>(l.size()));
  for (const level& rec : l) {
    marks.push_back(rec.onrand);
  }
}

// reader_ views the bytes held in bytes_, which is declared first and so is built first.
StartMarksReader::StartMarksReader(std::optional<std::string> bytes, bool whole)
    : bytes_(std::move(bytes)),
      reader_(bytes_ ? std::string_view(*bytes_) : std::string_view()),
      exact_(bytes_ && whole) {}

int16_t StartMarksReader::readgeneral(std::string_view name) {
  if (inorder_) {
    int16_t mark = 0;
    // The names before it were the file's first entries, each once: an
    // entry with exactly this name here is the first that has it.
    std::string_view next;
    // Once exact_ is lost it cannot return, so the shorter read without the comparison is enough.
    bool saved = false;
    const bool read = exact_ ? reader_.next(next, mark, saved, line_) : reader_.next(next, mark);
    if (read && next == name) {
      exact_ = exact_ && saved;
      return mark;
    }
    inorder_ = false;
    exact_ = false;
    if (bytes_) indexmarks(*bytes_, index_);
  }
  return index_.checkifonrand(name);
}

StartMarks StartMarksReader::finish(const LevelList& l) const {
  StartMarks start;
  start.startwith(l);
  // After the last level only the end mark may remain: a further entry leaves more and fails.
  // exact_ implies that bytes_ holds a file, so it is tested before the dereference.
  start.whole = !l.empty() && exact_ && inorder_ &&
                std::string_view(*bytes_).substr(reader_.offset()) == kStageFileEnd;
  return start;
}

}  // namespace kvstage
