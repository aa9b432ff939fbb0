// Files as whole things: opened only once known to be regular, read whole
// up to a bound, and written whole.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "system/failure.h"

namespace kvstage {

// Opens name in dir (AT_FDCWD: the current directory) with flags only once it
// is known to be a regular file, through a link too when follow is set: a
// device, fifo, socket or directory is never opened. Returns the descriptor,
// its stat in *st, or -1 with errno set (EISDIR, ELOOP for a link that is not
// followed, EINVAL for any other kind of file).
int openregular(int dir, const char* name, int flags, bool follow, struct stat* st);

// Reads fd to its end into bytes, at most max bytes; hint: the size
// expected. Fails with EFBIG where more than max bytes are there, ENOMEM
// where memory runs out, or the read's errno; bytes then holds what was read
// before.
Failure readall(int fd, size_t max, size_t hint, std::string& bytes);

// Writes all of bytes to fd from offset on, as the step which; fails with
// EIO where the system writes nothing.
Failure writeall(int fd, std::string_view bytes, off_t offset, FailStep which);

// Writes all of bytes to fd where it stands (a pipe, a terminal, or a file
// whose offset is shared and must move on), as the step which; EIO where
// nothing is written. A descriptor that another program left non-blocking is
// waited for while it takes no more.
Failure writeall(int fd, std::string_view bytes, FailStep which);

}  // namespace kvstage
