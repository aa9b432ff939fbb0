#include "catalogue/savestep.h"

#include <unistd.h>

namespace kvstage {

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

int syncfile(const SaveFault& fault, int fd) {
  return step(fault, SaveStep::sync, [fd] { return ::fsync(fd); });
}

}  // namespace kvstage
