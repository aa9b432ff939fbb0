// Helpers for the catalogue's tests: the scratch directories, a file size
// limit, a stage mark file in memory and level lists.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/level.h"
#include "catalogue/levellist.h"
#include "catalogue/markplace.h"
#include "catalogue/stagefile.h"
#include "system/directory.h"
#include "tests/support/levels.h"
#include "tests/support/listeddirectory.h"
#include "tests/support/memorystagestore.h"
#include "tests/support/tempdir.h"

namespace kvstage::test {

// The two levels 1 = A.DAT marked and 2 = B.DAT not marked, as saved.
inline const std::string kTwoLevels = [] {
  using namespace std::string_literals;
  return "\x01"
         "A.DAT\r\n"
         "\x00"
         "B.DAT\r\n"
         "!"s;
}();

// A file size limit of `bytes` while this lives, with SIGXFSZ ignored, so
// that a write beyond it fails with EFBIG as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    rlimit small{};
    ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
    small = old_;
    small.rlim_cur = bytes;
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*handler_)(int);
  bool ok_ = false;
};

// The start-up of a run in dir, which also clears away the staging files
// that killed saves left; the number of levels it listed.
inline int startin(const TempDir& dir) {
  const InDirectory in(dir.path());
  CurrentDirectory cwd;
  StageFile stg;
  const LevelScan scanned = getlevels(cwd, stg);
  stg.clearstaging(scanned.staging);
  return scanned.levels.size();
}

// A stage mark file in memory.
using MemoryStore = MemoryStageStore;

}  // namespace kvstage::test
