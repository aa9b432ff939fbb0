// The steps of a save, each made again when a signal interrupts it, and a
// hook that tests and the caller use to make one fail or give the save up.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <string_view>

#include "catalogue/eintr.h"
#include "catalogue/failure.h"

namespace kvstage {

// Asked before each step, and again each time a signal interrupts one; an
// errno makes the step fail as if the system had returned it (EINTR makes
// the step run again). ECANCELED gives the save up at once: the old file
// stays as it was, unless only marks were being written over it in place.
using SaveFault = std::function<int(SaveStep)>;

// Runs the step, with the fault first, until it ends other than by EINTR;
// no failure when it succeeded, else its errno. call returns -1 with errno
// set on failure, as the system calls do.
template <class Call>
Failure step(const SaveFault& fault, SaveStep which, Call call) {
  const int result = retryeintr([&] {
    if (const int error = fault ? fault(which) : 0) {
      errno = error;
      return -1;
    }
    return call() >= 0 ? 0 : -1;
  });
  return result == 0 ? Failure{} : Failure{errno, which};
}

// Writes all of bytes to fd from offset on, as the step which; fails with
// EIO where the system writes nothing.
Failure writeall(const SaveFault& fault, SaveStep which, int fd, std::string_view bytes,
                 off_t offset);

// Flushes fd to the disk.
Failure syncfile(const SaveFault& fault, int fd);

}  // namespace kvstage
