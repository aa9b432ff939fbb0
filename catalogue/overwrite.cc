#include "catalogue/overwrite.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "catalogue/eintr.h"

namespace kvstage {

namespace {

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
Failure rewritemarks(const SaveFault& fault, int fd, std::string_view was, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (was[i] != bytes[i]) {
      if (const Failure error =
              writeall(fault, SaveStep::rewrite, fd, bytes.substr(i, 1), static_cast<off_t>(i))) {
        return error;
      }
    }
  }
  return syncfile(fault, fd);
}

}  // namespace

// The room for the new content is reserved first, beyond the old end and
// without moving it, so that a full disk or the file size limit stops the
// save before an old byte is overwritten, and a kill before the writing
// leaves the old file as it was. Where the file system cannot reserve, the
// part beyond the old end is written first, and cut off again if that fails.
Failure overwrite(const SaveFault& fault, int fd, const struct stat& st, std::string_view bytes,
                  const std::optional<std::string_view>& was) {
  // Another name of the same file would take the new content too.
  if (st.st_nlink > 1) {
    return Failure{EMLINK, SaveStep::rewrite};
  }
  if (was && st.st_size == static_cast<off_t>(was->size()) && marksonly(*was, bytes)) {
    return rewritemarks(fault, fd, *was, bytes);
  }
  const off_t oldsize = st.st_size;
  const auto size = static_cast<off_t>(bytes.size());
  size_t head = bytes.size();  // the bytes still to write from the start
  if (size > oldsize) {
    Failure error = step(fault, SaveStep::reserve, [&] {
      if (!withinlimit(size)) {
        errno = EFBIG;
        return -1;
      }
      return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    });
    if (error.error == EOPNOTSUPP || error.error == ENOSYS) {
      error = writeall(fault, SaveStep::reserve, fd, bytes.substr(static_cast<size_t>(oldsize)),
                       oldsize);
      head = static_cast<size_t>(oldsize);
    }
    if (error) {
      if (head != bytes.size()) {
        (void)retryeintr([&] { return ::ftruncate(fd, oldsize); });  // drops what the tail added
      }
      return error;
    }
  }
  if (const Failure error = writeall(fault, SaveStep::rewrite, fd, bytes.substr(0, head), 0)) {
    if (size > oldsize) {
      (void)retryeintr([&] { return ::ftruncate(fd, oldsize); });
    }
    return error;
  }
  if (const Failure error =
          step(fault, SaveStep::truncate, [&] { return ::ftruncate(fd, size); })) {
    return error;
  }
  return syncfile(fault, fd);
}

}  // namespace kvstage
