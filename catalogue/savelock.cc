#include "catalogue/savelock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "system/eintr.h"
#include "system/pathparts.h"

namespace kvstage {

namespace {

// Locks fd, trying again for at most wait: true when it is held. ECANCELED
// in failure where giveup gave the wait up; a lock refused or held too long
// is no failure: the work goes on without it.
bool lockfor(int fd, std::chrono::milliseconds wait, const std::function<bool()>& giveup,
             Failure& failure) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (giveup && giveup()) {
      failure = Failure{ECANCELED, FailStep::exclusive};
      return false;
    }
    const Failure tried =
        attempt(FailStep::exclusive, [fd] { return ::flock(fd, LOCK_EX | LOCK_NB); });
    if (tried.error != EWOULDBLOCK) return !tried;
    const auto left = wait - std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start);
    if (left.count() <= 0) return false;
    // A signal cuts the pause short; the next try asks whether to give up.
    ::poll(nullptr, 0, static_cast<int>(std::min(pause, left).count()));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

}  // namespace

DirectoryLock::DirectoryLock(const std::string& path, const std::function<bool()>& giveup) {
  Fd dir(retryeintr(
      [&] { return ::open(splitpath(path).dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir.valid()) {
    return;  // a directory that cannot be read cannot be locked: no lock
  }
  // Held past the wait, the save goes on as where locks are refused, and its
  // merge still keeps what the other run saved.
  if (lockfor(dir.get(), kLockWait, giveup, failure_)) fd_ = std::move(dir);
}

OwnLock::OwnLock(const std::string& path, const std::function<bool()>& giveup) {
  if (path.empty()) return;
  Fd file(retryeintr([&] {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  }));
  if (!file.valid()) return;  // no lock: the directory's lock still holds most saves apart
  if (lockfor(file.get(), kOwnLockWait, giveup, failure_)) fd_ = std::move(file);
}

}  // namespace kvstage
