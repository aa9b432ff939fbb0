// The stage mark file, kvstage.stg: a DOS text file that remembers the marks
// from one run to the next. Each line is a mark byte and a level file name, in
// level-list order; "!" ends the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/level.h"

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

// The stage mark file in the current directory.
class StageFile : public StageStore {
 public:
  explicit StageFile(std::string path = kStageFileName) : path_(std::move(path)) {}
  std::optional<std::string> read() override;
  bool write(std::string_view bytes) override;

 private:
  std::string path_;
};

// The remembered-marks list held in a stage mark file's bytes, in file order.
level* loadmarks(std::string_view bytes);

// The remembered-marks list of the store; empty when there is no file.
level* loadstagefile(StageStore& stg);

// The bytes of a stage mark file that remembers the marks of the level list l.
std::string markbytes(const level* l);

// Rewrites the stage mark file from the level list; leaves it alone when l is
// null. Failures are silent: the run goes on.
void savefiles(const level* l, StageStore& stg);

}  // namespace kvstage
