#include "catalogue/statedir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "catalogue/eintr.h"
#include "catalogue/level.h"
#include "catalogue/regularfile.h"
#include "catalogue/replacefile.h"

namespace kvstage {

namespace {

// Where a variable names a directory: set, and an absolute path.
bool absolute(const char* value) { return value != nullptr && value[0] == '/'; }

bool plainbyte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '+' || c == ',' || c == '=' || c == '@';
}

// 64-bit FNV-1a: enough to tell long paths apart, and the same on every run.
uint64_t pathhash(std::string_view s) {
  uint64_t h = 14695981039346656037ULL;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes read of the last level's file at most: a name and its line feed
// are far fewer.
constexpr size_t kLastPlayedMax = 256;

}  // namespace

std::string statedirectory(const char* statehome, const char* home) {
  if (absolute(statehome)) return std::string(statehome) + "/kvstage";
  if (absolute(home)) return std::string(home) + "/.local/state/kvstage";
  return {};
}

std::string escapedpath(std::string_view dir) {
  std::string name;
  for (const char c : dir) {
    if (c == '/') {
      name.push_back('-');
    } else if (plainbyte(c)) {
      name.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      name.push_back('%');
      name.push_back(kHex[b >> 4]);
      name.push_back(kHex[b & 0x0F]);
    }
  }
  if (name.size() <= kEscapedPathMax) return name;
  // "~" and 16 hex digits after the start, which is cut before an escape.
  size_t keep = kEscapedPathMax - 17;
  for (size_t back = 1; back <= 2; ++back) {
    if (name[keep - back] == '%') keep -= back;
  }
  name.resize(keep);
  name.push_back('~');
  const uint64_t h = pathhash(dir);
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kHex[(h >> shift) & 0x0F]);
  return name;
}

std::optional<std::string> currentdirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE || buffer.size() >= (1U << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

StateDirectory::StateDirectory(std::string dir, std::string_view gamedir)
    : dir_(std::move(dir)), name_(escapedpath(gamedir)) {}

namespace {

// Why the directory at dir is not this user's own; nothing where it is, or
// where there is no directory to speak of.
std::string notown(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) {
    if (st.st_uid != ::geteuid()) return "owned by another user";
    if (::stat(dir.c_str(), &st) != 0) return {};
  }
  if (!S_ISDIR(st.st_mode)) return {};
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & 022) != 0) return "writable by others";
  return {};
}

}  // namespace

std::string StateDirectory::checkowner() {
  if (dir_.empty()) return {};
  std::string why = notown(dir_);
  if (!why.empty()) dir_.clear();
  return why;
}

int StateDirectory::make() const {
  if (dir_.empty()) return ENOENT;
  struct stat st {};
  // As a rule an earlier run made it: then nothing is made, at the hand-off
  // least of all.
  if (::stat(dir_.c_str(), &st) != 0) {
    for (size_t at = dir_.find('/', 1);; at = dir_.find('/', at + 1)) {
      const std::string part = dir_.substr(0, at);
      if (retryeintr([&] { return ::mkdir(part.c_str(), 0700); }) != 0 && errno != EEXIST) {
        return errno;
      }
      if (at == std::string::npos) break;
    }
    if (::stat(dir_.c_str(), &st) != 0) return errno;
  }
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Another user may have made it since start-up looked.
  return notown(dir_).empty() ? 0 : EPERM;
}

std::optional<std::string> LastPlayedFile::read() {
  if (!dir_.known()) return std::nullopt;
  struct stat st {};
  const int fd = openregular(AT_FDCWD, dir_.file(".last").c_str(), O_RDONLY, false, &st);
  if (fd < 0) return std::nullopt;
  std::string bytes(kLastPlayedMax, '\0');
  size_t length = 0;
  while (length < bytes.size()) {
    const ssize_t n =
        retryeintr([&] { return ::read(fd, bytes.data() + length, bytes.size() - length); });
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(length);
  const size_t end = bytes.find('\n');
  if (end == std::string::npos || end == 0 || end > static_cast<size_t>(kNameMax)) {
    return std::nullopt;  // no whole name: not a file this program wrote
  }
  bytes.resize(end);
  return bytes;
}

int LastPlayedFile::keep(std::string_view name) {
  if (const int error = dir_.make()) return error;
  std::string bytes(name);
  bytes.push_back('\n');
  return replacefile(dir_.file(".last"), bytes, Staging::unnamed, {}, std::nullopt, Flush::none)
      .error;
}

}  // namespace kvstage
