/*
 * Makes a private directory, puts files into it, reads a number back out of one and removes the
 * directory with its files at the end. The constructor leaves either a path or an errno; write()
 * stores a failure in error_ and does nothing more once one is there, while number() needs only
 * the path. Reading goes through slurp(), which gives an empty string for a file that cannot be
 * opened, so number() and lastlines() then find nothing.
 */
#include "selector/dosdrive.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "catalogue/level.h"

namespace kvstage {

namespace {

bool isdrivepathchar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-';
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string drivebase(std::string_view tmpdir) {
  bool plain = tmpdir.starts_with('/');
  // The empty string already failed the test for a leading slash; "/tmp/a b" fails here at its
  // blank, and both give /tmp.
  for (const char c : tmpdir) plain = plain && isdrivepathchar(c);
  return plain ? std::string(tmpdir) : std::string("/tmp");
}

DosDrive::DosDrive(const std::string& base) {
  // mkdtemp replaces the six X's in place, so pattern then holds the real name.
  std::string pattern = base + (base.ends_with('/') ? "" : "/") + "kvstage.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = errno;
    return;
  }
  // Set only on success: an empty path_ tells the destructor and number() that there is no
  // directory.
  path_ = pattern;
}

DosDrive::~DosDrive() {
  if (path_.empty()) return;
  // DOSBox writes only flat files here; whatever it wrote goes.
  if (DIR* dir = opendir(path_.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") unlink((path_ + "/" + entry->d_name).c_str());
    }
    closedir(dir);
  }
  rmdir(path_.c_str());
}

int DosDrive::write(const char* name, std::string_view bytes) {
  if (error_ != 0) return error_;
  const std::string path = path_ + "/" + name;
  // O_EXCL makes a name that already exists fail with EEXIST, so no file is written over.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return error_ = errno;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal came before any byte was written: the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = errno != 0 ? errno : EIO;
      close(fd);
      return error_;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) error_ = errno;
  return error_;
}

std::optional<int> DosDrive::number(const char* name) const {
  if (path_.empty()) return std::nullopt;
  std::optional<std::string> found;
  if (DIR* dir = opendir(path_.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (samefolded(entry->d_name, name)) found = entry->d_name;
    }
    closedir(dir);
  }
  if (!found) return std::nullopt;
  const std::string text = slurp(path_ + "/" + *found);
  int value = 0;
  size_t digits = 0;
  // Three digits at most keep value below 1000, so it cannot overflow; "42\r\n" stops at the
  // carriage return with 42, and "256" is refused below.
  for (; digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9';
       ++digits) {
    value = value * 10 + (text[digits] - '0');
  }
  if (digits == 0 || value > 255) return std::nullopt;
  return value;
}

std::vector<std::string> lastlines(const std::string& path, size_t count) {
  const std::string text = slurp(path);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    // Steps over the newline, so one at the very end of the file adds no empty line.
    at = end + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

}  // namespace kvstage
