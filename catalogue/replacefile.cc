#include "catalogue/replacefile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "catalogue/descriptor.h"
#include "catalogue/eintr.h"
#include "catalogue/overwrite.h"
#include "catalogue/pathparts.h"
#include "catalogue/regularfile.h"
#include "catalogue/staging.h"

namespace kvstage {

namespace {

// Marks a way of staging that this file system or system does not offer.
constexpr Failure kUnsupported{-1, SaveStep::stage};

bool unsupported(const Failure& failed) { return failed.error == kUnsupported.error; }

// What a save needs to know of the file it replaces.
struct Old {
  Fd fd;  // open for writing; invalid when there is no file to keep
  struct stat st {};
};

// Locks the staging file, so that the start-up of another run does not take
// it for one a killed save left; then the content, the old file's mode and,
// where allowed, its owner and group; then the disk.
Failure fill(const SaveFault& fault, int fd, std::string_view bytes, const Old& old, Flush flush) {
  if (const Failure error =
          step(fault, SaveStep::lock, [fd] { return ::flock(fd, LOCK_EX | LOCK_NB); })) {
    return error;
  }
  if (const Failure error = writeall(fault, SaveStep::write, fd, bytes, 0)) {
    return error;
  }
  if (old.fd.valid()) {
    if (old.st.st_uid != ::geteuid() || old.st.st_gid != ::getegid()) {
      if (retryeintr([&] { return ::fchown(fd, old.st.st_uid, old.st.st_gid); }) != 0) {
        (void)retryeintr([&] { return ::fchown(fd, static_cast<uid_t>(-1), old.st.st_gid); });
      }
    }
    const mode_t mode = old.st.st_mode & 07777;
    if (const Failure error = step(fault, SaveStep::keepmode, [&] { return ::fchmod(fd, mode); })) {
      return error;  // never leave the marks under another mode
    }
  }
  return flush == Flush::disk ? syncfile(fault, fd) : Failure{};
}

// Puts the complete staging file `name` in the place of `base`.
Failure rename(const SaveFault& fault, int dir, const std::string& name, const std::string& base,
               Flush flush) {
  const Failure error = step(fault, SaveStep::rename,
                             [&] { return ::renameat(dir, name.c_str(), dir, base.c_str()); });
  if (error) {
    (void)retryeintr([&] { return ::unlinkat(dir, name.c_str(), 0); });
    return error;
  }
  if (flush == Flush::disk) {
    (void)retryeintr([dir] { return ::fsync(dir); });  // makes the rename itself last
  }
  return {};
}

// A staging file stays private until fill gives it the old file's mode; a
// new file is made under the umask.
mode_t stagingmode(const Old& old) { return old.fd.valid() ? 0600 : 0666; }

// An unnamed file in dir holds the bytes and is given a name only when
// complete.
Failure replaceunnamed(const SaveFault& fault, int dir, const std::string& base,
                       std::string_view bytes, const Old& old, Flush flush) {
  Fd fd;
  const Failure error = step(fault, SaveStep::stage, [&] {
    fd.reset(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, stagingmode(old)));
    return fd.get();
  });
  if (error.error == EOPNOTSUPP || error.error == EISDIR || error.error == EINVAL) {
    return kUnsupported;
  }
  if (error) {
    return error;
  }
  if (const Failure failed = fill(fault, fd.get(), bytes, old, flush)) {
    return failed;  // closing the descriptor frees the file
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
  std::string name;
  const Failure linked = freshname([&](std::string fresh) {
    name = std::move(fresh);
    return step(fault, SaveStep::link,
                [&] { return ::linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW); });
  });
  if (linked.error == ENOENT) {
    return kUnsupported;  // no /proc: a named staging file still works
  }
  if (linked) {
    return linked;
  }
  return rename(fault, dir, name, base, flush);  // the lock holds until fd closes
}

Failure replacenamed(const SaveFault& fault, int dir, const std::string& base,
                     std::string_view bytes, const Old& old, Flush flush) {
  Fd fd;
  std::string name;
  const Failure error = freshname([&](std::string fresh) {
    name = std::move(fresh);
    return step(fault, SaveStep::stage, [&] {
      fd.reset(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        stagingmode(old)));
      return fd.get();
    });
  });
  if (error) {
    return error;
  }
  if (const Failure failed = fill(fault, fd.get(), bytes, old, flush)) {
    (void)retryeintr([&] { return ::unlinkat(dir, name.c_str(), 0); });
    return failed;
  }
  return rename(fault, dir, name, base, flush);  // the lock holds until fd closes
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

// Opens what stands at base in dir for writing, unless it is a file without
// any write bit: root could write it, but whoever made it so wants it kept.
// A link is taken as a missing file, never written through: that could
// destroy a file elsewhere. Anything else but a regular file is left alone.
Failure openold(const SaveFault& fault, int dir, const std::string& base, Old& old) {
  const Failure found = step(fault, SaveStep::open, [&] {
    return ::fstatat(dir, base.c_str(), &old.st, AT_SYMLINK_NOFOLLOW);
  });
  if (found.error == ECANCELED) {
    return found;
  }
  if (!found && S_ISREG(old.st.st_mode) && (old.st.st_mode & 0222) == 0) {
    return Failure{EACCES, SaveStep::open};
  }
  const Failure opened = step(fault, SaveStep::open, [&] {
    old.fd.reset(openregular(dir, base.c_str(), O_WRONLY, false, &old.st));
    return old.fd.get();
  });
  return opened.error == ENOENT || opened.error == ELOOP ? Failure{} : opened;
}

}  // namespace

Failure replacefile(const std::string& path, std::string_view bytes, Staging staging,
                    const SaveFault& fault, const std::optional<std::string_view>& was,
                    Flush flush) {
  const PathParts names = splitpath(path);
  const FileSizeSignalIgnored sizelimit;
  Fd dir;
  struct stat dirst {};
  if (const Failure error = step(fault, SaveStep::open, [&] {
        dir.reset(::open(names.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return dir.valid() ? ::fstat(dir.get(), &dirst) : -1;
      })) {
    return error;
  }
  Old old;
  if (const Failure error = openold(fault, dir.get(), names.base, old)) {
    return error;
  }
  // A directory without any write bit is not changed, by root neither: the
  // file is rewritten in place there.
  Failure error{EACCES, SaveStep::open};
  if ((dirst.st_mode & 0222) != 0) {
    error = kUnsupported;
    if (staging == Staging::unnamed) {
      error = replaceunnamed(fault, dir.get(), names.base, bytes, old, flush);
    }
    if (unsupported(error)) {
      error = replacenamed(fault, dir.get(), names.base, bytes, old, flush);
    }
  }
  // A save given up is not finished another way.
  if (error && error.error != ECANCELED && old.fd.valid()) {
    return overwrite(fault, old.fd.get(), old.st, bytes, was);
  }
  return error;
}

}  // namespace kvstage
