// Scratch directories for tests on real files: a fresh directory, the
// current one changed while a scope lives, and root's rights given up.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kvstage::test {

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

}  // namespace kvstage::test
