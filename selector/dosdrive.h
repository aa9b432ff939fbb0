// The private directory DOSBox mounts as the batch's drive: the batch that
// starts the game goes in, the status the game ended with comes out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvstage {

// Where the private directory is made: tmpdir ($TMPDIR) where it is an
// absolute path of letters, digits and "/ . _ -" only, which a DOSBox command
// line takes as it is; else /tmp.
std::string drivebase(std::string_view tmpdir);

class DosDrive {
 public:
  // Makes a new directory of this user's only (mode 0700) under base.
  explicit DosDrive(const std::string& base);
  // Removes it with whatever is in it.
  ~DosDrive();
  DosDrive(const DosDrive&) = delete;
  DosDrive& operator=(const DosDrive&) = delete;

  // 0, or the errno that stopped the directory or a file in it.
  int error() const { return error_; }
  const std::string& path() const { return path_; }

  // Writes the file `name` into the directory: 0 or an errno.
  int write(const char* name, std::string_view bytes);
  // The number at the start of the file `name` (DOS's name for it in any
  // case), 0 to 255; nothing where there is no such file or number.
  std::optional<int> number(const char* name) const;

 private:
  std::string path_;
  int error_ = 0;
};

// The last `count` lines of the file at path, without their line ends;
// none where it cannot be read.
std::vector<std::string> lastlines(const std::string& path, size_t count);

}  // namespace kvstage
