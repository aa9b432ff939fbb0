#include "catalogue/wholefile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <utility>

#include "system/descriptor.h"
#include "system/eintr.h"
#include "system/fileio.h"
#include "system/pathparts.h"

namespace kvstage {

namespace {

// Asked before a save commits to its new content; set for one replacefile.
thread_local const std::function<bool()>* giveup = nullptr;

bool givenup() { return giveup != nullptr && *giveup && (*giveup)(); }

// Flushes fd to the disk.
Failure syncfile(int fd) {
  return attempt(FailStep::sync, [fd] { return ::fsync(fd); });
}

}  // namespace

// ---- Rewriting in place ------------------------------------------------------------

namespace {

// Whether the process has a file size limit.
bool limited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
}

// Whether the file size limit lets a file grow to size.
bool withinlimit(off_t size) {
  rlimit limit{};
  return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         static_cast<rlim_t>(size) <= limit.rlim_cur;
}

// Whether bytes differs from was, a file of the same size, in nothing but
// the first byte of some lines: the marks of the same names in the same order.
bool marksonly(std::string_view was, std::string_view bytes) {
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
Failure rewritemarks(int fd, std::string_view was, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (was[i] != bytes[i]) {
      if (const Failure error =
              writeall(fd, bytes.substr(i, 1), static_cast<off_t>(i), FailStep::rewrite)) {
        return error;
      }
    }
  }
  return syncfile(fd);
}

}  // namespace

// The room for the new content is reserved first, beyond the old end and
// without moving it, so that a full disk or the file size limit stops the
// save before an old byte is overwritten, and a kill before the writing
// leaves the old file as it was. Where the file system cannot reserve, the
// part beyond the old end is written first, and cut off again if that fails.
Failure overwrite(int fd, const struct stat& st, std::string_view bytes,
                  const std::optional<std::string_view>& was) {
  // Another name of the same file would take the new content too.
  if (st.st_nlink > 1) {
    return Failure{EMLINK, FailStep::rewrite};
  }
  if (was && st.st_size == static_cast<off_t>(was->size()) && marksonly(*was, bytes)) {
    return rewritemarks(fd, *was, bytes);
  }
  const off_t oldsize = st.st_size;
  const auto size = static_cast<off_t>(bytes.size());
  size_t head = bytes.size();  // the bytes still to write from the start
  if (size > oldsize) {
    Failure error = attempt(FailStep::reserve, [&] {
      if (!withinlimit(size)) {
        errno = EFBIG;
        return -1;
      }
      return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    });
    if (error.error == EOPNOTSUPP || error.error == ENOSYS) {
      error = writeall(fd, bytes.substr(static_cast<size_t>(oldsize)), oldsize, FailStep::reserve);
      head = static_cast<size_t>(oldsize);
    }
    if (error) {
      if (head != bytes.size()) {
        (void)retryeintr([&] { return ::ftruncate(fd, oldsize); });  // drops what the tail added
      }
      return error;
    }
  }
  if (const Failure error = writeall(fd, bytes.substr(0, head), 0, FailStep::rewrite)) {
    if (size > oldsize) {
      (void)retryeintr([&] { return ::ftruncate(fd, oldsize); });
    }
    return error;
  }
  if (const Failure error = attempt(FailStep::truncate, [&] { return ::ftruncate(fd, size); })) {
    return error;
  }
  return syncfile(fd);
}

// ---- Replacing -----------------------------------------------------------------------

namespace {

// Marks a way of staging that this file system or system does not offer.
constexpr Failure kUnsupported{-1, FailStep::stage};

bool unsupported(const Failure& failed) { return failed.error == kUnsupported.error; }

// The new content: bytes, or the pieces that make it where they are given.
struct Content {
  std::string_view bytes;
  const Pieces* pieces = nullptr;
  const Pieces* was = nullptr;  // what the file holds, beside pieces

  // Writes it from the start of fd.
  Failure writeto(int fd) const {
    if (pieces == nullptr) return writeall(fd, bytes, 0, FailStep::write);
    off_t at = 0;
    return (*pieces)([&](std::string_view piece) {
      const Failure failed = writeall(fd, piece, at, FailStep::write);
      at += static_cast<off_t>(piece.size());
      return failed;
    });
  }
  // Gathers the whole of some pieces in all, for a rewrite in place.
  static Failure gather(const Pieces& some, std::string& all) {
    return some([&](std::string_view piece) {
      all.append(piece);
      return Failure{};
    });
  }
};

// What a save needs to know of the file it replaces.
struct Old {
  struct stat st {};
  bool regular = false;  // a file to keep, which this user may write
  bool missing = false;  // nothing stands at the name
};

// Locks a staging file before it has a name, so that the start-up of another
// run does not take it for one a killed save left.
Failure lockstaging(int fd) {
  return attempt(FailStep::lock, [fd] { return ::flock(fd, LOCK_EX | LOCK_NB); });
}

// The content, the old file's mode and, where allowed, its owner and group;
// then the disk.
Failure fill(int fd, const Content& content, const Old& old, Flush flush) {
  if (const Failure error = content.writeto(fd)) {
    return error;
  }
  if (old.regular) {
    if (old.st.st_uid != ::geteuid() || old.st.st_gid != ::getegid()) {
      if (retryeintr([&] { return ::fchown(fd, old.st.st_uid, old.st.st_gid); }) != 0) {
        (void)retryeintr([&] { return ::fchown(fd, static_cast<uid_t>(-1), old.st.st_gid); });
      }
    }
    const mode_t mode = old.st.st_mode & 07777;
    if (const Failure error = attempt(FailStep::keepmode, [&] { return ::fchmod(fd, mode); })) {
      return error;  // never leave the marks under another mode
    }
  }
  return flush == Flush::disk ? syncfile(fd) : Failure{};
}

// Puts the complete staging file `name` in the place of `base`.
// A save given up by then is not finished: the old file stays.
Failure rename(int dir, const std::string& name, const std::string& base, Flush flush) {
  const Failure error =
      givenup() ? Failure{ECANCELED, FailStep::rename} : attempt(FailStep::rename, [&] {
        return ::renameat(dir, name.c_str(), dir, base.c_str());
      });
  if (error) {
    (void)retryeintr([&] { return ::unlinkat(dir, name.c_str(), 0); });
    return error;
  }
  if (flush == Flush::disk) {
    (void)retryeintr([dir] { return ::fsync(dir); });  // makes the rename itself last
  }
  return {};
}

// Gives the complete unnamed file at self the name base in dir, where no
// file has it: EEXIST where one was made meanwhile, to be replaced as any
// file is. A save given up by then is not finished.
Failure linknew(int dir, const char* self, const std::string& base, Flush flush) {
  if (givenup()) return Failure{ECANCELED, FailStep::rename};
  const Failure linked = attempt(FailStep::link, [&] {
    return ::linkat(AT_FDCWD, self, dir, base.c_str(), AT_SYMLINK_FOLLOW);
  });
  if (linked.error == ENOENT) return kUnsupported;  // no /proc: a named staging file still works
  if (!linked && flush == Flush::disk) {
    (void)retryeintr([dir] { return ::fsync(dir); });  // makes the link itself last
  }
  return linked;
}

// A staging file stays private until fill gives it the old file's mode; a
// new file is made under the umask.
mode_t stagingmode(const Old& old) { return old.regular ? 0600 : 0666; }

// An unnamed file in dir holds the bytes and is given a name only when
// complete: the file's own where there is none yet, else a staging name
// that is then renamed into its place.
Failure replaceunnamed(int dir, const std::string& base, const Content& bytes, const Old& old,
                       Flush flush) {
  Fd fd;
  const Failure error = attempt(FailStep::stage, [&] {
    fd.reset(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, stagingmode(old)));
    return fd.get();
  });
  if (error.error == EOPNOTSUPP || error.error == EISDIR || error.error == EINVAL) {
    return kUnsupported;
  }
  if (error) {
    return error;
  }
  if (const Failure failed = fill(fd.get(), bytes, old, flush)) {
    return failed;  // closing the descriptor frees the file
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
  if (old.missing) {
    const Failure linked = linknew(dir, self, base, flush);
    if (linked.error != EEXIST) return linked;
  }
  if (const Failure locked = lockstaging(fd.get())) {
    return locked;
  }
  std::string name;
  const Failure linked = freshname([&](std::string fresh) {
    name = std::move(fresh);
    return attempt(FailStep::link,
                   [&] { return ::linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW); });
  });
  if (linked.error == ENOENT) {
    return kUnsupported;  // no /proc: a named staging file still works
  }
  if (linked) {
    return linked;
  }
  return rename(dir, name, base, flush);  // the lock holds until fd closes
}

Failure replacenamed(int dir, const std::string& base, const Content& bytes, const Old& old,
                     Flush flush) {
  Fd fd;
  std::string name;
  const Failure error = freshname([&](std::string fresh) {
    name = std::move(fresh);
    return attempt(FailStep::stage, [&] {
      fd.reset(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        stagingmode(old)));
      return fd.get();
    });
  });
  if (error) {
    return error;
  }
  Failure failed = lockstaging(fd.get());
  if (!failed) failed = fill(fd.get(), bytes, old, flush);
  if (failed) {
    (void)retryeintr([&] { return ::unlinkat(dir, name.c_str(), 0); });
    return failed;
  }
  return rename(dir, name, base, flush);  // the lock holds until fd closes
}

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

// Looks at what stands at base in dir: a file to keep where this user may
// write it, unless it has no write bit: root could write it, but whoever
// made it so wants it kept. A link is taken as a missing file, never written
// through: that could destroy a file elsewhere. Anything else but a regular
// file is left alone.
Failure lookatold(int dir, const std::string& base, Old& old) {
  const Failure found = attempt(
      FailStep::open, [&] { return ::fstatat(dir, base.c_str(), &old.st, AT_SYMLINK_NOFOLLOW); });
  old.missing = found.error == ENOENT;
  if (found) return old.missing ? Failure{} : found;
  if (S_ISLNK(old.st.st_mode)) return {};
  if (!S_ISREG(old.st.st_mode)) {
    return Failure{S_ISDIR(old.st.st_mode) ? EISDIR : EINVAL, FailStep::open};
  }
  if ((old.st.st_mode & 0222) == 0) return Failure{EACCES, FailStep::open};
  // As an open for writing would find it: the file is opened only to be
  // rewritten in place.
  if (const Failure denied = attempt(
          FailStep::open, [&] { return ::faccessat(dir, base.c_str(), W_OK, AT_EACCESS); })) {
    return denied;
  }
  old.regular = true;
  return {};
}

// Opens the old file for a rewrite in place: the one looked at, still.
Failure openold(int dir, const std::string& base, Old& old, Fd& fd) {
  struct stat st {};
  const Failure opened = attempt(FailStep::open, [&] {
    fd.reset(openregular(dir, base.c_str(), O_WRONLY, false, &st));
    return fd.get();
  });
  if (opened) return opened;
  if (st.st_dev != old.st.st_dev || st.st_ino != old.st.st_ino) {
    return Failure{EAGAIN, FailStep::open};  // the name was given to another file meanwhile
  }
  old.st = st;
  return {};
}

// Rewrites the old file in place with the new content.
Failure rewriteold(int dir, const std::string& base, const Content& bytes, Old& old,
                   const std::optional<std::string_view>& was) {
  Fd fd;
  if (const Failure failed = openold(dir, base, old, fd)) return failed;
  if (bytes.pieces == nullptr) return overwrite(fd.get(), old.st, bytes.bytes, was);
  std::string all;
  std::string held;
  if (const Failure failed = Content::gather(*bytes.pieces, all)) return failed;  // kept whole
  if (bytes.was != nullptr && !Content::gather(*bytes.was, held)) {
    return overwrite(fd.get(), old.st, all, held);
  }
  return overwrite(fd.get(), old.st, all, was);
}

}  // namespace

namespace {

Failure replacewith(const std::string& path, const Content& bytes, Staging staging,
                    const std::optional<std::string_view>& was, Flush flush,
                    const std::function<bool()>& stop) {
  giveup = &stop;
  struct Done {
    ~Done() { giveup = nullptr; }
  } const done;
  if (givenup()) return Failure{ECANCELED, FailStep::open};
  const PathParts names = splitpath(path);
  // Without a limit no write raises the signal: it is left as it is.
  std::optional<FileSizeSignalIgnored> sizelimit;
  if (limited()) sizelimit.emplace();
  Fd dir;
  struct stat dirst {};
  if (const Failure error = attempt(FailStep::open, [&] {
        dir.reset(::open(names.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return dir.valid() ? ::fstat(dir.get(), &dirst) : -1;
      })) {
    return error;
  }
  Old old;
  if (const Failure error = lookatold(dir.get(), names.base, old)) {
    return error;
  }
  // A directory without any write bit is not changed, by root neither: the
  // file is rewritten in place there.
  Failure error{EACCES, FailStep::open};
  if ((dirst.st_mode & 0222) != 0) {
    error = kUnsupported;
    if (staging == Staging::unnamed) {
      error = replaceunnamed(dir.get(), names.base, bytes, old, flush);
    }
    if (unsupported(error)) {
      error = replacenamed(dir.get(), names.base, bytes, old, flush);
    }
  }
  // A save given up is not finished another way.
  if (error && error.error != ECANCELED && old.regular) {
    return rewriteold(dir.get(), names.base, bytes, old, was);
  }
  return error;
}

}  // namespace

Failure replacefile(const std::string& path, std::string_view bytes, Staging staging,
                    const std::optional<std::string_view>& was, Flush flush,
                    const std::function<bool()>& stop) {
  return replacewith(path, Content{bytes}, staging, was, flush, stop);
}

Failure replacefile(const std::string& path, Pieces pieces, const Pieces* was, Staging staging,
                    Flush flush, const std::function<bool()>& stop) {
  return replacewith(path, Content{{}, &pieces, was}, staging, std::nullopt, flush, stop);
}

}  // namespace kvstage
