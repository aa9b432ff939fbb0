// One save at a time: this user's own lock on the saves in a game
// directory, which no other user can hold, and the directory's lock, which
// every user's runs share and so is never waited for without end.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "system/descriptor.h"
#include "system/failure.h"

namespace kvstage {

// The longest wait for another run's lock on a directory.
inline constexpr std::chrono::milliseconds kLockWait{2000};
// The longest wait for another of this user's runs: only a save holds it.
inline constexpr std::chrono::milliseconds kOwnLockWait{10000};

// Holds an exclusive lock on the directory of path while it lives, so that
// one save at a time changes the files in it, and the start-up clean-up of
// staging files waits for a save that is making one. Anyone who can read
// the directory can hold it: it is tried again and again for at most
// kLockWait; where it is still held then, or the file system refuses such
// locks, there is no lock, and the work goes on without it.
class DirectoryLock {
 public:
  // giveup: asked during the wait; true gives the wait up (ECANCELED).
  DirectoryLock(const std::string& path, const std::function<bool()>& giveup);
  // ECANCELED where the wait was given up, else none.
  const Failure& failure() const { return failure_; }

 private:
  Fd fd_;
  Failure failure_;
};

// Holds an exclusive lock on the file at path, made (mode 0600) where it is
// missing, in a directory only this user may write: this user's runs save
// one at a time. Waited for at most kOwnLockWait; no path, no lock.
class OwnLock {
 public:
  OwnLock(const std::string& path, const std::function<bool()>& giveup);
  const Failure& failure() const { return failure_; }

 private:
  Fd fd_;
  Failure failure_;
};

}  // namespace kvstage
