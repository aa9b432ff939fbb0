// The private directory DOSBox mounts as the batch's drive: the batch that
// starts the game goes in, the status the game ended with comes out.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "system/descriptor.h"
#include "system/failure.h"

namespace kvstage {

// The longest path DOSBox 0.74's MOUNT takes safely is shorter than 128.
inline constexpr size_t kDrivePathMost = 127;

// Where the private directory is made: runtimedir ($XDG_RUNTIME_DIR) where
// it is a directory of this user's alone (mode 0700); else tmpdir ($TMPDIR)
// where it is a directory of this user's or root's that no one else can
// write to, unless it is sticky; else /tmp. Each only where it is an
// absolute path of letters, digits and "/ . _ -", which a DOSBox command line
// takes as it is, and short enough for a drive of kDrivePathMost at most.
std::string drivebase(std::string_view runtimedir, std::string_view tmpdir);

class DosDrive {
 public:
  // Makes a new directory of this user's only (mode 0700) under base, named
  // for this process, after removing the ones of this user's there whose
  // process is gone.
  explicit DosDrive(const std::string& base);
  // Removes it with whatever is in it.
  ~DosDrive();
  DosDrive(const DosDrive&) = delete;
  DosDrive& operator=(const DosDrive&) = delete;

  // What stopped the directory or a file in it; none: nothing did.
  Failure error() const { return error_; }
  const std::string& path() const { return path_; }

  // Whether path() is still the directory made here, this user's alone:
  // where it is not, someone else put theirs in its place.
  bool intact() const;

  // Writes the file `name` into the directory; a failure stays in error().
  Failure write(const char* name, std::string_view bytes);
  // The first bytes of the regular file `name` (DOS's name for it in any
  // case); nothing where there is no such file.
  std::optional<std::string> read(const char* name) const;

 private:
  std::string path_;
  Fd dirfd_;  // the directory made, wherever its name goes
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  Failure error_;
};

// The pid a private directory's name carries, or 0 where `name` is not one.
pid_t drivemaker(std::string_view name);

}  // namespace kvstage
