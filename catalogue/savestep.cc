/*
 * Puts a save's bytes on disk through step(), which retries interrupted calls.
 */
#include "catalogue/savestep.h"

#include <unistd.h>

namespace kvstage {

Failure writeall(const SaveFault& fault, SaveStep which, int fd, std::string_view bytes,
                 off_t offset) {
  while (!bytes.empty()) {
    ssize_t n = 0;
    if (const Failure failed = step(fault, which, [&] {
          n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
          return n;
        })) {
      return failed;
    }
    // Zero counts as success in step(), so without this check the loop could spin forever.
    if (n == 0) {
      return Failure{EIO, which};
    }
    // After 3 of 10 bytes, the next pass writes 7 at offset + 3.
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

Failure syncfile(const SaveFault& fault, int fd) {
  return step(fault, SaveStep::sync, [fd] { return ::fsync(fd); });
}

}  // namespace kvstage
