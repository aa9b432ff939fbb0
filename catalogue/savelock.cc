#include "catalogue/savelock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "system/descriptor.h"
#include "system/eintr.h"
#include "system/fileio.h"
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

std::string stagingname() {
  static unsigned counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The process's id, asked once: a forked child's names still differ by the
  // time and the count, and freshname passes a taken name over.
  static const auto pid = static_cast<unsigned>(::getpid());
  const unsigned mix = static_cast<unsigned>(now.tv_nsec) ^ (pid << 16) ^ (++counter * 0x9E3779B9U);
  char name[32];
  std::snprintf(name, sizeof name, ".kvstage-%08x.tmp", mix);
  return name;
}

bool isstaging(std::string_view name) {
  constexpr std::string_view prefix = ".kvstage-";
  constexpr std::string_view suffix = ".tmp";
  if (name.size() != prefix.size() + 8 + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  for (const char c : name.substr(prefix.size(), 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool removestaging(const std::string& path, std::string_view name) {
  if (!isstaging(name)) {
    return false;
  }
  const std::string base(name);
  Fd dir(retryeintr(
      [&] { return ::open(splitpath(path).dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  struct stat st {};
  Fd fd(openregular(dir.get(), base.c_str(), O_RDONLY, false, &st));
  if (!fd.valid() || st.st_uid != ::geteuid()) {
    return false;
  }
  // A save in progress holds its staging file locked; only one that was
  // killed has let go. The name must still be that file's when it goes.
  if (retryeintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return false;
  }
  struct stat now {};
  if (retryeintr([&] { return ::fstatat(dir.get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW); }) !=
          0 ||
      now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return false;
  }
  return retryeintr([&] { return ::unlinkat(dir.get(), base.c_str(), 0); }) == 0;
}

}  // namespace kvstage
