// A save killed at a random moment: a child saves the stage mark file over
// and over, and is killed after a delay. What the tests and the crash bench
// (bench/savecrash.cc) share; each judges what the kill left on its own.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/stagefile.h"
#include "catalogue/wholefile.h"
#include "tests/support/catalogue.h"

namespace kvstage::test {

// Gives dir a level file and a stage mark file holding a, starts a child that
// saves b and a in turn to it, lets it run for `delay` once it is saving, and
// kills it. In place: the directory takes no new file, so each save rewrites
// the file over what the one before wrote. False when the directory or the
// child could not be set up.
inline bool killwhilesaving(const TempDir& dir, const std::string& a, const std::string& b,
                            Staging staging, std::chrono::microseconds delay,
                            bool inplace = false) {
  if (!dir.ok() || !dir.write("A.DAT", "") || !dir.write(kStageFileName, a, 0644)) {
    return false;
  }
  if (inplace && ::chmod(dir.path().c_str(), 0555) != 0) return false;
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(ready[0]);
    (void)!::write(ready[1], "r", 1);
    for (int n = 0;; ++n) {
      const std::string& next = n % 2 == 0 ? b : a;
      const std::string& was = n % 2 == 0 ? a : b;
      replacefile(dir.file(kStageFileName), next, staging,
                  inplace ? std::optional<std::string_view>(was) : std::nullopt);
    }
  }
  ::close(ready[1]);
  char c = 0;
  const bool started = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  ::usleep(static_cast<useconds_t>(delay.count()));
  ::kill(child, SIGKILL);
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (inplace) ::chmod(dir.path().c_str(), 0755);
  return started && reaped == child;
}

}  // namespace kvstage::test
