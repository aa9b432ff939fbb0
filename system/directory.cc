#include "system/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "system/eintr.h"

namespace kvstage {

// The directory usually says an entry's type; only links and file systems that
// do not say need a stat, which follows a link to what it names.
static bool isregular(DIR* dir, const dirent* entry) {
  if (entry->d_type == DT_REG) {
    return true;
  }
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
    return false;
  }
  struct stat st {};
  if (retryeintr([&] { return fstatat(dirfd(dir), entry->d_name, &st, 0); }) != 0) {
    return false;
  }
  return S_ISREG(st.st_mode);
}

// The next entry, or null with errno 0 at the end. An interrupted read of the
// directory leaves its position as it was, so it is made again.
static const dirent* nextentry(DIR* dir) {
  return retryeintr([dir] {
    errno = 0;
    return readdir(dir);
  });
}

Failure CurrentDirectory::scan(NameFilter wanted, NameSink found) {
  DIR* dir = retryeintr([] { return opendir("."); });
  if (dir == nullptr) {
    return Failure{errno, FailStep::scan};
  }
  Failure failed;
  for (;;) {
    const dirent* entry = nextentry(dir);
    if (entry == nullptr) {
      failed = Failure{errno, FailStep::scan};  // no errno at the end
      break;
    }
    const std::string_view name(entry->d_name);
    if (wanted(name) && isregular(dir, entry) && !found(name)) {
      break;
    }
  }
  closedir(dir);
  return failed;
}

bool CurrentDirectory::holds(std::string_view name) {
  const std::string path(name);
  struct stat st {};
  return retryeintr([&] { return fstatat(AT_FDCWD, path.c_str(), &st, 0); }) == 0 &&
         S_ISREG(st.st_mode);
}

}  // namespace kvstage
