// Helpers for the catalogue's tests: real temporary directories, an ordinary
// user's rights where the tests run as root, a stage mark file in memory and
// level lists.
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

#include "catalogue/directory.h"
#include "catalogue/level.h"
#include "catalogue/levellist.h"
#include "catalogue/markplace.h"
#include "catalogue/stagefile.h"
#include "tests/support/levels.h"
#include "tests/support/listeddirectory.h"
#include "tests/support/memorystagestore.h"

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

// A fresh directory under $TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/kvstage-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (path_.empty()) {
      return;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
        ::chmod(entry.path().c_str(), 0700);
      }
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
  }

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  bool write(std::string_view name, std::string_view bytes, mode_t mode = 0644) const {
    const int fd = ::open(file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
      return false;
    }
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::fchmod(fd, mode);
    return ::close(fd) == 0 && ok;
  }

  std::optional<std::string> read(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Every entry of the directory, sorted: shows a file left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
      all.push_back(entry.path().filename().string());
    }
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  std::string path_;
};

// Root may write any file, so where the tests run as root the checks on
// permissions run as the user "nobody" while this lives (the saved user id
// stays root, so the rights come back).
class AsOrdinaryUser {
 public:
  static constexpr uid_t kNobody = 65534;

  explicit AsOrdinaryUser(const TempDir& dir) {
    if (::geteuid() != 0) {
      ok_ = true;
      return;
    }
    ok_ = ::chown(dir.path().c_str(), kNobody, kNobody) == 0 && ::setegid(kNobody) == 0 &&
          ::seteuid(kNobody) == 0;
    switched_ = true;
  }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
  ~AsOrdinaryUser() {
    if (switched_) {
      (void)::seteuid(0);
      (void)::setegid(0);
    }
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool switched_ = false;
};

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

// Runs in dir while this lives.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  ~InDirectory() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }

 private:
  std::filesystem::path old_;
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
