// One save at a time in a directory: an exclusive lock on the directory
// itself, never waited for without end.
#pragma once

#include <chrono>
#include <string>

#include "catalogue/savestep.h"

namespace kvstage {

// The longest wait for another run's lock on the game directory.
inline constexpr std::chrono::milliseconds kLockWait{2000};

// Holds an exclusive lock on the directory of path while it lives, so that
// one save at a time changes the files in it, and the start-up clean-up of
// staging files waits for a save that is making one. The lock is tried
// again and again for at most kLockWait; where it is still held then, or the
// file system refuses such locks, there is no lock, and the work goes on
// without it.
class DirectoryLock {
 public:
  DirectoryLock(const std::string& path, const SaveFault& fault);
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();
  // ECANCELED when fault gave the wait up, else none.
  const Failure& failure() const { return failure_; }

 private:
  int fd_ = -1;
  Failure failure_;
};

}  // namespace kvstage
