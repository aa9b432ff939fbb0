#include "selector/dosdrive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "catalogue/level.h"
#include "system/eintr.h"
#include "system/fileio.h"

namespace kvstage {

namespace {

constexpr char kDrivePrefix[] = "kvstage-";
// The most of a status file that is read: a number or a word.
constexpr size_t kReadMost = 64;

bool isdrivepathchar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-';
}

// This process's drive name, before mkdtemp fills in its end.
std::string drivepattern() { return kDrivePrefix + std::to_string(getpid()) + ".XXXXXX"; }

// Whether a drive made in `dir` can be passed to DOSBox as it is.
bool fitsdosbox(std::string_view dir) {
  if (!dir.starts_with('/')) return false;
  for (const char c : dir) {
    if (!isdrivepathchar(c)) return false;
  }
  return dir.size() + 1 + drivepattern().size() <= kDrivePathMost;
}

bool privatedir(const std::string& dir) {
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == 0700;
}

// Owned by this user or root, and no one else can put a name in it or take
// one out, or the sticky bit keeps them to their own.
bool closeddir(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Removes every name in the directory open as fd, and closes it. DOSBox
// writes only flat files there.
void emptydir(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  rewinddir(dir);  // the descriptor may have been read before
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") unlinkat(fd, entry->d_name, 0);
  }
  closedir(dir);
}

// A drive of this user's under base that a process now gone left behind.
void removeleft(int basefd, const char* name) {
  const pid_t maker = drivemaker(name);
  if (maker <= 0 || maker == getpid() || kill(maker, 0) == 0 || errno != ESRCH) return;
  const int fd = openat(basefd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return;
  }
  emptydir(fd);
  unlinkat(basefd, name, AT_REMOVEDIR);
}

void removeallleft(const std::string& base) {
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (drivemaker(entry->d_name) > 0) removeleft(dirfd(dir), entry->d_name);
  }
  closedir(dir);
}

}  // namespace

std::string drivebase(std::string_view runtimedir, std::string_view tmpdir) {
  std::string runtime(runtimedir);
  if (fitsdosbox(runtime) && privatedir(runtime)) return runtime;
  std::string tmp(tmpdir);
  if (fitsdosbox(tmp) && closeddir(tmp)) return tmp;
  return "/tmp";
}

pid_t drivemaker(std::string_view name) {
  if (!name.starts_with(kDrivePrefix)) return 0;
  const std::string_view rest = name.substr(sizeof kDrivePrefix - 1);
  const size_t point = rest.find('.');
  if (point == 0 || point == std::string_view::npos || rest.size() - point != 7 || point > 9) {
    return 0;
  }
  pid_t pid = 0;
  for (const char c : rest.substr(0, point)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

DosDrive::DosDrive(const std::string& base) {
  removeallleft(base);
  std::string pattern = base + (base.ends_with('/') ? "" : "/") + drivepattern();
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = Failure{errno, FailStep::makedir};
    return;
  }
  path_ = pattern;
  dirfd_.reset(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dirfd_.valid() || fstat(dirfd_.get(), &st) != 0) {
    error_ = Failure{errno, FailStep::open};
    return;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  if (!intact()) error_ = Failure{EPERM, FailStep::open};
}

DosDrive::~DosDrive() {
  if (dirfd_.valid()) {
    // Whatever DOSBox wrote goes, even from a directory someone moved away;
    // only a name that is still this one is removed.
    const bool here = intact();
    emptydir(dirfd_.release());
    if (here) rmdir(path_.c_str());
  } else if (!path_.empty()) {
    rmdir(path_.c_str());
  }
}

bool DosDrive::intact() const {
  if (!dirfd_.valid()) return false;
  struct stat st {};
  if (lstat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_dev == dev_ && st.st_ino == ino_ && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == 0700;
}

Failure DosDrive::write(const char* name, std::string_view bytes) {
  if (error_) return error_;
  Fd file(retryeintr([&] {
    return openat(dirfd_.get(), name,
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  }));
  if (!file.valid()) return error_ = Failure{errno, FailStep::open};
  if (const Failure failed = writeall(file.get(), bytes, 0, FailStep::write)) {
    return error_ = failed;
  }
  if (close(file.release()) != 0) return error_ = Failure{errno, FailStep::write};
  return {};
}

std::optional<std::string> DosDrive::read(const char* name) const {
  if (!dirfd_.valid()) return std::nullopt;
  std::optional<std::string> found;
  if (DIR* dir = fdopendir(fcntl(dirfd_.get(), F_DUPFD_CLOEXEC, 0))) {
    rewinddir(dir);  // a copy of the descriptor shares its place
    while (const dirent* entry = readdir(dir)) {
      if (samefolded(entry->d_name, name)) found = entry->d_name;
    }
    closedir(dir);
  }
  if (!found) return std::nullopt;
  struct stat st {};
  const Fd fd(openregular(dirfd_.get(), found->c_str(), O_RDONLY, false, &st));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  const Failure read = readall(fd.get(), kReadMost, static_cast<size_t>(st.st_size), text);
  if (read && read.error != EFBIG) return std::nullopt;
  return text;
}

}  // namespace kvstage
