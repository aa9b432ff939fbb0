#include "catalogue/replacefile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "catalogue/eintr.h"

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
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);  // never made again: the descriptor is gone even on EINTR
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// Marks a way of staging that this file system or system does not offer.
constexpr int kUnsupported = -1;

// Runs the step, with the test's fault first, until it ends other than by
// EINTR; 0 when it succeeded, else its errno. call returns -1 with errno set
// on failure, as the system calls do.
template <class Call>
int step(const SaveFault& fault, SaveStep which, Call call) {
  for (;;) {
    int error = fault ? fault(which) : 0;
    if (error == 0) {
      if (call() >= 0) {
        return 0;
      }
      error = errno;
    }
    if (error != EINTR) {
      return error;
    }
  }
}

int writeall(const SaveFault& fault, SaveStep which, int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    ssize_t n = 0;
    const int error = step(fault, which, [&] {
      n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
      return n;
    });
    if (error != 0) {
      return error;
    }
    if (n == 0) {
      return EIO;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return 0;
}

int sync(const SaveFault& fault, int fd) {
  return step(fault, SaveStep::sync, [fd] { return ::fsync(fd); });
}

// A name that no level scan lists: hidden, longer than a level name, and
// ending in ".tmp", so it never matches "*.dat" in any letter case.
std::string tempname() {
  static unsigned counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const unsigned mix = static_cast<unsigned>(now.tv_nsec) ^
                       (static_cast<unsigned>(::getpid()) << 16) ^ (++counter * 0x9E3779B9U);
  char name[32];
  std::snprintf(name, sizeof name, ".kvstage-%08x.tmp", mix);
  return name;
}

// What a save needs to know of the file it replaces.
struct Old {
  Fd fd;  // open for writing; invalid when there is no file to keep
  struct stat st {};
};

// Locks the staging file, so that the start-up of another run does not take
// it for one a killed save left; then the content, the old file's mode and,
// where allowed, its owner and group; then the disk.
int fill(const SaveFault& fault, int fd, std::string_view bytes, const Old& old, Flush flush) {
  if (const int error =
          step(fault, SaveStep::lock, [fd] { return ::flock(fd, LOCK_EX | LOCK_NB); })) {
    return error;
  }
  if (const int error = writeall(fault, SaveStep::write, fd, bytes, 0)) {
    return error;
  }
  if (old.fd.valid()) {
    if (old.st.st_uid != ::geteuid() || old.st.st_gid != ::getegid()) {
      if (retryeintr([&] { return ::fchown(fd, old.st.st_uid, old.st.st_gid); }) != 0) {
        (void)retryeintr([&] { return ::fchown(fd, static_cast<uid_t>(-1), old.st.st_gid); });
      }
    }
    const mode_t mode = old.st.st_mode & 07777;
    if (const int error = step(fault, SaveStep::keepmode, [&] { return ::fchmod(fd, mode); })) {
      return error;  // never leave the marks under another mode
    }
  }
  return flush == Flush::disk ? sync(fault, fd) : 0;
}

// Puts the complete staging file `name` in the place of `base`.
int rename(const SaveFault& fault, int dir, const std::string& name, const std::string& base,
           Flush flush) {
  const int error = step(fault, SaveStep::rename,
                         [&] { return ::renameat(dir, name.c_str(), dir, base.c_str()); });
  if (error != 0) {
    (void)retryeintr([&] { return ::unlinkat(dir, name.c_str(), 0); });
    return error;
  }
  if (flush == Flush::disk) {
    (void)retryeintr([dir] { return ::fsync(dir); });  // makes the rename itself last
  }
  return 0;
}

// A staging file stays private until fill gives it the old file's mode; a
// new file is made under the umask.
mode_t stagingmode(const Old& old) { return old.fd.valid() ? 0600 : 0666; }

// Calls use(name) with fresh staging names until it ends other than by
// EEXIST (a name already taken); its result, or EEXIST when none was free.
template <class Use>
int withfreshname(Use use) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (const int error = use(tempname()); error != EEXIST) {
      return error;
    }
  }
  return EEXIST;
}

// An unnamed file in dir holds the bytes and is given a name only when
// complete.
int replaceunnamed(const SaveFault& fault, int dir, const std::string& base, std::string_view bytes,
                   const Old& old, Flush flush) {
  Fd fd;
  const int error = step(fault, SaveStep::stage, [&] {
    fd.reset(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, stagingmode(old)));
    return fd.get();
  });
  if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
    return kUnsupported;
  }
  if (error != 0) {
    return error;
  }
  if (const int failed = fill(fault, fd.get(), bytes, old, flush)) {
    return failed;  // closing the descriptor frees the file
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
  std::string name;
  const int linked = withfreshname([&](std::string fresh) {
    name = std::move(fresh);
    return step(fault, SaveStep::link,
                [&] { return ::linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW); });
  });
  if (linked == ENOENT) {
    return kUnsupported;  // no /proc: a named staging file still works
  }
  if (linked != 0) {
    return linked;
  }
  return rename(fault, dir, name, base, flush);  // the lock holds until fd closes
}

int replacenamed(const SaveFault& fault, int dir, const std::string& base, std::string_view bytes,
                 const Old& old, Flush flush) {
  Fd fd;
  std::string name;
  const int error = withfreshname([&](std::string fresh) {
    name = std::move(fresh);
    return step(fault, SaveStep::stage, [&] {
      fd.reset(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        stagingmode(old)));
      return fd.get();
    });
  });
  if (error != 0) {
    return error;
  }
  if (const int failed = fill(fault, fd.get(), bytes, old, flush)) {
    (void)retryeintr([&] { return ::unlinkat(dir, name.c_str(), 0); });
    return failed;
  }
  return rename(fault, dir, name, base, flush);  // the lock holds until fd closes
}

// Whether the file size limit lets a file grow to size.
bool withinlimit(off_t size) {
  rlimit limit{};
  return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         static_cast<rlim_t>(size) <= limit.rlim_cur;
}

// Whether bytes differs from was, a file of the same size, in nothing but
// the first byte of some lines: the marks of the same names in the same order.
bool onlymarksdiffer(std::string_view was, std::string_view bytes) {
  if (was.size() != bytes.size()) {
    return false;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (was[i] != bytes[i] && i != 0 && bytes[i - 1] != '\n') {
      return false;
    }
  }
  return true;
}

// Each changed mark is one byte, written by itself: a kill at any moment
// leaves every line whole and each mark old or new.
int rewritemarks(const SaveFault& fault, const Old& old, std::string_view was,
                 std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (was[i] != bytes[i]) {
      if (const int error = writeall(fault, SaveStep::rewrite, old.fd.get(), bytes.substr(i, 1),
                                     static_cast<off_t>(i))) {
        return error;
      }
    }
  }
  return sync(fault, old.fd.get());
}

// The room for the new content is reserved first, beyond the old end and
// without moving it, so that a full disk or the file size limit stops the
// save before an old byte is overwritten, and a kill before the writing
// leaves the old file as it was. Where the file system cannot reserve, the
// part beyond the old end is written first, and cut off again if that fails.
int rewriteinplace(const SaveFault& fault, const Old& old, std::string_view bytes,
                   const std::optional<std::string_view>& was) {
  // Another name of the same file would take the new content too.
  if (old.st.st_nlink > 1) {
    return EMLINK;
  }
  if (was && old.st.st_size == static_cast<off_t>(was->size()) && onlymarksdiffer(*was, bytes)) {
    return rewritemarks(fault, old, *was, bytes);
  }
  const int fd = old.fd.get();
  const off_t oldsize = old.st.st_size;
  const auto size = static_cast<off_t>(bytes.size());
  size_t head = bytes.size();  // the bytes still to write from the start
  if (size > oldsize) {
    int error = step(fault, SaveStep::reserve, [&] {
      if (!withinlimit(size)) {
        errno = EFBIG;
        return -1;
      }
      return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    });
    if (error == EOPNOTSUPP || error == ENOSYS) {
      error = writeall(fault, SaveStep::reserve, fd, bytes.substr(static_cast<size_t>(oldsize)),
                       oldsize);
      head = static_cast<size_t>(oldsize);
    }
    if (error != 0) {
      if (head != bytes.size()) {
        (void)retryeintr([&] { return ::ftruncate(fd, oldsize); });  // drops what the tail added
      }
      return error;
    }
  }
  if (const int error = writeall(fault, SaveStep::rewrite, fd, bytes.substr(0, head), 0)) {
    if (size > oldsize) {
      (void)retryeintr([&] { return ::ftruncate(fd, oldsize); });
    }
    return error;
  }
  if (const int error = step(fault, SaveStep::truncate, [&] { return ::ftruncate(fd, size); })) {
    return error;
  }
  return sync(fault, fd);
}

int notregular(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : EINVAL; }

// While one lives, a write beyond the file size limit fails with EFBIG
// instead of ending the process, so that the save can say it failed.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &saved_);
  }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;
  ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

}  // namespace

PathParts splitpath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

int openregular(int dir, const char* name, int flags, bool follow, struct stat* st) {
  // O_PATH opens nothing but the name: no device is acted on, no fifo waited
  // for. Only a regular file is then opened again, through /proc where there
  // is one, so that it is surely the file that was looked at.
  Fd path(retryeintr(
      [&] { return ::openat(dir, name, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)); }));
  if (!path.valid() || retryeintr([&] { return ::fstat(path.get(), st); }) != 0) {
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    errno = S_ISLNK(st->st_mode) ? ELOOP : notregular(*st);
    return -1;
  }
  const dev_t dev = st->st_dev;
  const ino_t ino = st->st_ino;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", path.get());
  Fd fd(retryeintr([&] { return ::open(self, flags | O_CLOEXEC | O_NOCTTY); }));
  if (!fd.valid() && errno == ENOENT) {
    fd.reset(retryeintr([&] {
      return ::openat(dir, name,
                      flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    }));
  }
  if (!fd.valid() || retryeintr([&] { return ::fstat(fd.get(), st); }) != 0) {
    return -1;
  }
  if (!S_ISREG(st->st_mode) || st->st_dev != dev || st->st_ino != ino) {
    errno = EAGAIN;  // the name was given to another file meanwhile
    return -1;
  }
  return fd.release();
}

bool isstagingname(std::string_view name) {
  constexpr std::string_view prefix = ".kvstage-";
  constexpr std::string_view suffix = ".tmp";
  if (name.size() != prefix.size() + 8 + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  for (const char c : name.substr(prefix.size(), 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool removestaging(const std::string& path, std::string_view name) {
  if (!isstagingname(name)) {
    return false;
  }
  const std::string base(name);
  Fd dir(retryeintr(
      [&] { return ::open(splitpath(path).dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  struct stat st {};
  Fd fd(openregular(dir.get(), base.c_str(), O_RDONLY, false, &st));
  if (!fd.valid() || st.st_uid != ::geteuid()) {
    return false;
  }
  // A save in progress holds its staging file locked; only one that was
  // killed has let go. The name must still be that file's when it goes.
  if (retryeintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return false;
  }
  struct stat now {};
  if (retryeintr([&] { return ::fstatat(dir.get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW); }) !=
          0 ||
      now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return false;
  }
  return retryeintr([&] { return ::unlinkat(dir.get(), base.c_str(), 0); }) == 0;
}

bool canreplace(const std::string& path) {
  const PathParts names = splitpath(path);
  struct stat dirst {};
  if (retryeintr([&] { return ::stat(names.dir.c_str(), &dirst); }) != 0) {
    return false;
  }
  struct stat st {};
  const bool exists =
      retryeintr([&] { return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0;
  const bool regular = exists && S_ISREG(st.st_mode);
  if (exists && !regular && !S_ISLNK(st.st_mode)) {
    return false;  // a directory or a device is never replaced
  }
  if (regular && (st.st_mode & 0222) == 0) {
    return false;
  }
  const uid_t me = ::geteuid();
  // In a sticky directory only the owners of the file and of the directory
  // (and root) may rename another file over it.
  const bool mayrename =
      (dirst.st_mode & S_ISVTX) == 0 || !exists || st.st_uid == me || dirst.st_uid == me || me == 0;
  // access() alone says yes to root in a directory without any write bit,
  // where replacefile stages nothing.
  if ((dirst.st_mode & 0222) != 0 && mayrename &&
      ::faccessat(AT_FDCWD, names.dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    return true;
  }
  return regular && st.st_nlink == 1 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

int replacefile(const std::string& path, std::string_view bytes, Staging staging,
                const SaveFault& fault, const std::optional<std::string_view>& was, Flush flush) {
  const PathParts names = splitpath(path);
  const std::string& dirname = names.dir;
  const std::string& base = names.base;
  const FileSizeSignalIgnored sizelimit;
  Fd dir;
  struct stat dirst {};
  if (const int error = step(fault, SaveStep::open, [&] {
        dir.reset(::open(dirname.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return dir.valid() ? ::fstat(dir.get(), &dirst) : -1;
      })) {
    return error;
  }

  // A file without any write bit is left as it is, before it is opened for
  // writing: root could write it, but whoever made it so wants it kept.
  Old old;
  const int found = step(fault, SaveStep::open, [&] {
    return ::fstatat(dir.get(), base.c_str(), &old.st, AT_SYMLINK_NOFOLLOW);
  });
  if (found == ECANCELED) {
    return found;
  }
  if (found == 0 && S_ISREG(old.st.st_mode) && (old.st.st_mode & 0222) == 0) {
    return EACCES;
  }
  // What stands at path now. A link is replaced like a missing file, never
  // written through: that could destroy a file elsewhere. Anything else but a
  // regular file is left alone.
  const int opened = step(fault, SaveStep::open, [&] {
    old.fd.reset(openregular(dir.get(), base.c_str(), O_WRONLY, false, &old.st));
    return old.fd.get();
  });
  if (opened != 0 && opened != ENOENT && opened != ELOOP) {
    return opened;
  }

  // A directory without any write bit is not changed, by root neither: the
  // file is rewritten in place there.
  int error = EACCES;
  if ((dirst.st_mode & 0222) != 0) {
    error = kUnsupported;
    if (staging == Staging::unnamed) {
      error = replaceunnamed(fault, dir.get(), base, bytes, old, flush);
    }
    if (error == kUnsupported) {
      error = replacenamed(fault, dir.get(), base, bytes, old, flush);
    }
  }
  // A save given up is not finished another way.
  if (error != 0 && error != ECANCELED && old.fd.valid()) {
    return rewriteinplace(fault, old, bytes, was);
  }
  return error;
}

DirectoryLock::DirectoryLock(const std::string& path, const SaveFault& fault) {
  Fd dir(retryeintr(
      [&] { return ::open(splitpath(path).dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir.valid()) {
    return;  // a directory that cannot be read cannot be locked: no lock
  }
  // Anyone who can read the directory can hold its lock, so it is never
  // waited for without end: held past the wait, the save goes on as where
  // locks are refused, and its merge still keeps what the other run saved.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds pause{1};
  for (;;) {
    error_ =
        step(fault, SaveStep::exclusive, [&] { return ::flock(dir.get(), LOCK_EX | LOCK_NB); });
    if (error_ != EWOULDBLOCK) {
      break;
    }
    const auto left = kLockWait - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start);
    if (left.count() <= 0) {
      break;
    }
    // A signal cuts the pause short; the next try asks whether to give up.
    ::poll(nullptr, 0, static_cast<int>(std::min(pause, left).count()));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
  if (error_ == ECANCELED) {
    return;
  }
  if (error_ == 0) {
    fd_ = dir.release();
  }
  error_ = 0;  // refused (EOPNOTSUPP, ENOLCK...) or held too long: no lock
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace kvstage
