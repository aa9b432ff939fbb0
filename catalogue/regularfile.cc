#include "catalogue/regularfile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "catalogue/descriptor.h"
#include "catalogue/eintr.h"

namespace kvstage {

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
    errno = S_ISLNK(st->st_mode) ? ELOOP : S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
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

}  // namespace kvstage
