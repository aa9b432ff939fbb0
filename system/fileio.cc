#include "system/fileio.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "system/descriptor.h"
#include "system/eintr.h"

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

Failure readall(int fd, size_t max, size_t hint, std::string& bytes) {
  size_t length = 0;
  int error = 0;
  try {
    // Room for the whole file and one byte more, to see its end in one read.
    bytes.resize(std::min(hint + 1, max));
    for (;;) {
      if (length == bytes.size()) {
        if (length == max) {
          char more = 0;
          const ssize_t n = retryeintr([&] { return ::read(fd, &more, 1); });
          error = n > 0 ? EFBIG : n < 0 ? errno : 0;
          break;
        }
        bytes.resize(std::min(2 * bytes.size(), max));
      }
      const ssize_t n =
          retryeintr([&] { return ::read(fd, bytes.data() + length, bytes.size() - length); });
      if (n <= 0) {
        error = n < 0 ? errno : 0;
        break;
      }
      length += static_cast<size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  bytes.resize(std::min(length, bytes.size()));
  return Failure{error, FailStep::read};
}

Failure writeall(int fd, std::string_view bytes, off_t offset, FailStep which) {
  while (!bytes.empty()) {
    ssize_t n = 0;
    if (const Failure failed = attempt(which, [&] {
          n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
          return n;
        })) {
      return failed;
    }
    if (n == 0) {
      return Failure{EIO, which};
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

Failure writeall(int fd, std::string_view bytes, FailStep which) {
  while (!bytes.empty()) {
    ssize_t n = 0;
    if (const Failure failed = attempt(which, [&] {
          n = ::write(fd, bytes.data(), bytes.size());
          return n;
        })) {
      if (failed.error != EAGAIN) return failed;
      pollfd ready{fd, POLLOUT, 0};
      if (const Failure waited = attempt(which, [&] { return ::poll(&ready, 1, -1); })) {
        return waited;
      }
      continue;
    }
    if (n == 0) {
      return Failure{EIO, which};
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace kvstage
