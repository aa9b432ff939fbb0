#include "catalogue/replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kvstage {

namespace {

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// refused: the directory or the old file's place may not be changed here.
// unsupported: the file system cannot make an unnamed file.
enum class Result { done, refused, failed, unsupported };

bool isrefusal(int error) { return error == EACCES || error == EPERM; }

bool writeall(int fd, std::string_view bytes) {
  off_t offset = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

// A name that no level scan lists: hidden, longer than a level name, and
// ending in ".tmp", so it never matches "*.dat" in any letter case.
std::string tempname() {
  static unsigned counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned mix = static_cast<unsigned>(now.tv_nsec) ^ (static_cast<unsigned>(::getpid()) << 16) ^
                 (++counter * 0x9E3779B9U);
  char name[32];
  std::snprintf(name, sizeof name, ".kvstage-%08x.tmp", mix);
  return name;
}

// The old file's permission bits and, where this process may set them, its
// owner and group, on the new content before it takes the old one's place.
void keepattributes(int fd, const struct stat* old) {
  if (old == nullptr) {
    return;  // a new file: created with 0666 under the umask
  }
  if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) {
    if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
      (void)::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
    }
  }
  (void)::fchmod(fd, old->st_mode & 0777);
}

bool fill(int fd, std::string_view bytes, const struct stat* old) {
  if (!writeall(fd, bytes)) {
    return false;
  }
  keepattributes(fd, old);
  return ::fsync(fd) == 0;
}

// Puts the complete staging file `name` in the place of `base`.
Result rename(int dir, const std::string& name, const std::string& base) {
  if (::renameat(dir, name.c_str(), dir, base.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir, name.c_str(), 0);
    return isrefusal(error) ? Result::refused : Result::failed;
  }
  (void)::fsync(dir);  // makes the rename itself last
  return Result::done;
}

// An unnamed file in dir holds the bytes and is given a name only when
// complete.
Result replaceunnamed(int dir, const std::string& base, std::string_view bytes,
                      const struct stat* old) {
  const mode_t mode = old != nullptr ? 0600 : 0666;
  Fd fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!fd.valid()) {
    if (isrefusal(errno)) {
      return Result::refused;
    }
    return (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) ? Result::unsupported
                                                                       : Result::failed;
  }
  if (!fill(fd.get(), bytes, old)) {
    return Result::failed;  // closing the descriptor frees the file
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = tempname();
    if (::linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return rename(dir, name, base);
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return Result::unsupported;  // no /proc, say: a named staging file still works
}

Result replacenamed(int dir, const std::string& base, std::string_view bytes,
                    const struct stat* old) {
  const mode_t mode = old != nullptr ? 0600 : 0666;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = tempname();
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
      if (errno == EEXIST) {
        continue;
      }
      return isrefusal(errno) ? Result::refused : Result::failed;
    }
    if (!fill(fd.get(), bytes, old)) {
      ::unlinkat(dir, name.c_str(), 0);
      return Result::failed;
    }
    fd.reset();
    return rename(dir, name, base);
  }
  return Result::failed;
}

// The old file's own blocks are overwritten first and the file cut to length
// last, so that it is never empty and a failure leaves the new bytes' prefix.
bool rewriteinplace(int fd, std::string_view bytes) {
  return writeall(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
         ::fsync(fd) == 0;
}

}  // namespace

bool replacefile(const std::string& path, std::string_view bytes, Staging staging) {
  const auto slash = path.rfind('/');
  const std::string dirname =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  Fd dir(::open(dirname.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    return false;
  }

  // What stands at path now. A link is replaced like a missing file, never
  // written through: that could destroy a file elsewhere. Anything else but a
  // regular file is left alone: opening a fifo or a device could block or act
  // on hardware.
  struct stat st {};
  const bool found = ::fstatat(dir.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!found && errno != ENOENT) {
    return false;
  }
  Fd old;
  if (found && !S_ISLNK(st.st_mode)) {
    if (!S_ISREG(st.st_mode)) {
      return false;
    }
    // Asking for write access is the check: a rename would succeed over a
    // file that this process may not write.
    old.reset(::openat(dir.get(), base.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!old.valid() || ::fstat(old.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return false;
    }
  }
  const struct stat* oldstat = old.valid() ? &st : nullptr;

  Result result = Result::unsupported;
  if (staging == Staging::unnamed) {
    result = replaceunnamed(dir.get(), base, bytes, oldstat);
  }
  if (result == Result::unsupported) {
    result = replacenamed(dir.get(), base, bytes, oldstat);
  }
  if (result == Result::refused && old.valid()) {
    return rewriteinplace(old.get(), bytes);
  }
  return result == Result::done;
}

}  // namespace kvstage
