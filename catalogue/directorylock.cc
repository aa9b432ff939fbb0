#include "catalogue/directorylock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "catalogue/descriptor.h"
#include "catalogue/eintr.h"
#include "catalogue/pathparts.h"

namespace kvstage {

DirectoryLock::DirectoryLock(const std::string& path, const SaveFault& fault) {
  Fd dir(retryeintr(
      [&] { return ::open(splitpath(path).dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir.valid()) {
    return;  // a directory that cannot be read cannot be locked: no lock
  }
  // Anyone who can read the directory can hold its lock, so it is never
  // waited for without end: held past the wait, the save goes on as where
  // locks are refused, and its merge still keeps what the other run saved.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds pause{1};
  for (;;) {
    failure_ =
        step(fault, SaveStep::exclusive, [&] { return ::flock(dir.get(), LOCK_EX | LOCK_NB); });
    if (failure_.error != EWOULDBLOCK) {
      break;
    }
    const auto left = kLockWait - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start);
    if (left.count() <= 0) {
      break;
    }
    // A signal cuts the pause short; the next try asks whether to give up.
    ::poll(nullptr, 0, static_cast<int>(std::min(pause, left).count()));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
  if (failure_.error == ECANCELED) {
    return;
  }
  if (!failure_) {
    fd_ = dir.release();
  }
  failure_ = {};  // refused (EOPNOTSUPP, ENOLCK...) or held too long: no lock
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace kvstage
