// The stage mark file, kvstage.stg: a DOS text file that remembers the marks
// from one run to the next. Each line is a mark byte and a level file name, in
// level-list order; "!" ends the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/level.h"
#include "catalogue/replacefile.h"

namespace kvstage {

inline constexpr char kStageFileName[] = "kvstage.stg";

// Where the stage mark file's bytes live.
class StageStore {
 public:
  virtual ~StageStore() = default;
  // The whole file, or nothing when it cannot be read.
  virtual std::optional<std::string> read() = 0;
  // Makes bytes the file's whole content; false when that failed.
  virtual bool write(std::string_view bytes) = 0;
};

// Reading stops after this many bytes: savefiles writes at most 15 bytes a
// level, so this is more than twice the largest file it makes.
inline constexpr size_t kStageFileMax = 1 << 20;

// The stage mark file in the current directory. Only a regular file (or a
// link to one) is read. Writing replaces the file as a whole (replacefile): a
// link or anything but a regular file is never written through or replaced.
class StageFile : public StageStore {
 public:
  explicit StageFile(std::string path = kStageFileName, Staging staging = Staging::unnamed)
      : path_(std::move(path)), staging_(staging) {}
  std::optional<std::string> read() override;
  bool write(std::string_view bytes) override;

 private:
  std::string path_;
  Staging staging_;
};

// The remembered-marks list held in a stage mark file's bytes, in file order.
// An entry whose name could fit no level (empty, longer than kNameMax, or
// holding a NUL byte) is read to its end and dropped.
level* loadmarks(std::string_view bytes);

// The remembered-marks list of the store; empty when there is no file.
level* loadstagefile(StageStore& stg);

// The bytes of a stage mark file that remembers the marks of the level list l.
// A mark byte that would not read back as itself where it stands (0x0D, 0x1A,
// "!", or white space after the first line) is written as 0x00: such a mark
// is never 1, so the level stays unmarked, and the lines after it stay whole.
std::string markbytes(const level* l);

// Rewrites the stage mark file from the level list; leaves it alone when l is
// null. Failures are silent: the run goes on.
void savefiles(const level* l, StageStore& stg);

}  // namespace kvstage
