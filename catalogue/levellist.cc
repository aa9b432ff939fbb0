#include "catalogue/levellist.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/markindex.h"
#include "catalogue/stagefile.h"
#include "catalogue/staging.h"

namespace kvstage {

namespace {

// The marks a stage mark file gives the levels of a directory, each asked for
// once, in directory order. While the file names them in that order, as a
// save writes it, each is read off the file as it is asked for; at the first
// other name every entry of the file is indexed.
class StartMarks {
 public:
  explicit StartMarks(std::optional<std::string> bytes)
      : bytes_(std::move(bytes)),
        reader_(bytes_ ? std::string_view(*bytes_) : std::string_view()) {}
  StartMarks(const StartMarks&) = delete;
  StartMarks& operator=(const StartMarks&) = delete;

  // The file's bytes as read, or none.
  const std::optional<std::string>& bytes() const { return bytes_; }

  int16_t of(std::string_view name) {
    if (inorder_) {
      // The names before it were the file's first entries, each once: an
      // entry with exactly this name here is the first that has it.
      std::string_view next;
      int16_t mark = 0;
      if (reader_.next(next, mark) && next == name) return mark;
      inorder_ = false;
      if (bytes_) indexmarks(*bytes_, index_);
    }
    return index_.checkifonrand(name);
  }

 private:
  std::optional<std::string> bytes_;
  MarkReader reader_;  // over bytes_
  bool inorder_ = true;
  MarkIndex index_;
};

}  // namespace

int getlevels(level** bl, Directory& dir, StageStore& stg, int* unlisted, int* scanerror,
              std::vector<std::string>* staging) {
  *bl = nullptr;
  StartMarks marks(stg.read());
  const bool readwhole = marks.bytes() && stg.readerror() == 0;

  ListBuilder list;
  std::vector<std::string> stagingnames;  // left by killed saves; none as a rule
  const auto wanted = [&](std::string_view name) {
    if (isstagingname(name)) {
      stagingnames.emplace_back(name);
      return false;
    }
    return isdatname(name) && name.front() != '.';  // hidden files are not told
  };
  int left = 0;
  const int error = dir.scan(wanted, [&](std::string_view name) {
    if (!islevelname(name) || list.size() >= static_cast<size_t>(kMaxLevels)) {
      ++left;
      return true;
    }
    // Out of memory: keep what was listed.
    return list.append(name, marks.of(name));
  });
  if (scanerror != nullptr) *scanerror = error;
  if (error != 0) {
    if (unlisted != nullptr) *unlisted = 0;
    stg.startwith(nullptr);
    return 0;  // the builder frees what was listed
  }
  if (unlisted != nullptr) *unlisted = left;
  if (staging != nullptr) *staging = std::move(stagingnames);
  const auto count = static_cast<int>(list.size());
  *bl = list.finish();
  stg.startwith(*bl);
  stg.startwhole(readwhole && *bl != nullptr && holdsexactly(*marks.bytes(), *bl));
  return *bl != nullptr ? count : 0;
}

}  // namespace kvstage
