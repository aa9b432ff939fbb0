// The steps of a save, each made again when a signal interrupts it, and a
// hook that tests and the caller use to make one fail or give the save up.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <string_view>

#include "catalogue/eintr.h"

namespace kvstage {

// The steps of a save that can fail, for tests that make one of them fail.
enum class SaveStep {
  open,       // opening the directory and the old file, or looking at them
  exclusive,  // waiting for another run's save in the directory to end
  stage,      // creating the staging file
  lock,       // locking it against the clean-up of another run
  write,      // writing the new content to it
  keepmode,   // giving it the old file's permission bits
  sync,       // flushing a file to the disk
  link,       // naming the unnamed staging file
  rename,     // putting the staging file in the old one's place
  reserve,    // reserving the room the new content needs in the old file
  rewrite,    // writing the new content over the old file
  truncate,   // cutting the old file to the new length
};

// Asked before each step, and again each time a signal interrupts one; an
// errno makes the step fail as if the system had returned it (EINTR makes
// the step run again). ECANCELED gives the save up at once: the old file
// stays as it was, unless only marks were being written over it in place.
using SaveFault = std::function<int(SaveStep)>;

// Runs the step, with the fault first, until it ends other than by EINTR;
// 0 when it succeeded, else its errno. call returns -1 with errno set on
// failure, as the system calls do.
template <class Call>
int step(const SaveFault& fault, SaveStep which, Call call) {
  const int result = retryeintr([&] {
    if (const int error = fault ? fault(which) : 0) {
      errno = error;
      return -1;
    }
    return call() >= 0 ? 0 : -1;
  });
  return result == 0 ? 0 : errno;
}

// Writes all of bytes to fd from offset on, as the step which: 0, or the
// errno that stopped it (EIO where the system writes nothing).
int writeall(const SaveFault& fault, SaveStep which, int fd, std::string_view bytes, off_t offset);

// Flushes fd to the disk: 0, or the errno that stopped it.
int syncfile(const SaveFault& fault, int fd);

}  // namespace kvstage
