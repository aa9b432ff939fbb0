#include "catalogue/stagingname.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "system/descriptor.h"
#include "system/eintr.h"
#include "system/fileio.h"
#include "system/pathparts.h"

namespace kvstage {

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
