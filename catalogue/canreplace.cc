#include "catalogue/canreplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/eintr.h"
#include "catalogue/pathparts.h"

namespace kvstage {

bool canreplace(const std::string& path) {
  const PathParts names = splitpath(path);
  struct stat dirst {};
  if (retryeintr([&] { return ::stat(names.dir.c_str(), &dirst); }) != 0) {
    return false;
  }
  struct stat st {};
  const bool exists =
      retryeintr([&] { return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0;
  const bool regular = exists && S_ISREG(st.st_mode);
  if (exists && !regular && !S_ISLNK(st.st_mode)) {
    return false;  // a directory or a device is never replaced
  }
  if (regular && (st.st_mode & 0222) == 0) {
    return false;
  }
  const uid_t me = ::geteuid();
  // In a sticky directory only the owners of the file and of the directory
  // (and root) may rename another file over it.
  const bool mayrename =
      (dirst.st_mode & S_ISVTX) == 0 || !exists || st.st_uid == me || dirst.st_uid == me || me == 0;
  // access() alone says yes to root in a directory without any write bit,
  // where replacefile stages nothing.
  if ((dirst.st_mode & 0222) != 0 && mayrename &&
      ::faccessat(AT_FDCWD, names.dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    return true;
  }
  return regular && st.st_nlink == 1 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace kvstage
