// One save at a time: this user's own lock on the saves in a game
// directory, which no other user can hold, and the directory's lock, which
// every user's runs share and so is never waited for without end; and the
// staging files that replacing a file makes, with the removal of those a
// killed save left.
#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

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

// A fresh staging name: ".kvstage-", eight lower-case hex digits, ".tmp". No
// level scan lists it: it is hidden, longer than a level name, and ends in
// ".tmp", so it never matches "*.dat" in any letter case.
std::string stagingname();

// Whether name is one that stagingname gives.
bool isstaging(std::string_view name);

// Calls use(name) with fresh staging names until it ends other than by
// EEXIST (a name already taken); its result, or EEXIST when none was free.
template <class Use>
Failure freshname(Use use) {
  Failure failed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    failed = use(stagingname());
    if (failed.error != EEXIST) {
      return failed;
    }
  }
  return failed;
}

// Removes the staging file name beside the file at path, left there by a
// save that was killed: only a regular file (not a link) owned by this user,
// and only while no save in progress holds it. True when it was removed.
bool removestaging(const std::string& path, std::string_view name);

}  // namespace kvstage
