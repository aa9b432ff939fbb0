// Opening a file only once it is known to be a regular one: a device, fifo,
// socket or directory is never opened.
#pragma once

#include <sys/stat.h>

namespace kvstage {

// Opens name in dir (AT_FDCWD: the current directory) with flags only once it
// is known to be a regular file, through a link too when follow is set.
// Returns the descriptor, its stat in *st, or -1 with errno set (EISDIR,
// ELOOP for a link that is not followed, EINVAL for any other kind of file).
int openregular(int dir, const char* name, int flags, bool follow, struct stat* st);

}  // namespace kvstage
