/*
 * Finds out whether the player's DOSBox configuration would close DOSBox by itself, and shortens
 * paths for display. exitingconf picks the file, readconf loads it and autoexecexits judges the
 * text; a file that cannot be read becomes an empty text, which counts as not exiting.
 */
#include "selector/dosboxconf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "catalogue/level.h"
#include "system/descriptor.h"
#include "system/fileio.h"

namespace kvstage {

namespace {

// The most of a configuration that is read.
constexpr size_t kConfMost = size_t{256} * 1024;

std::string_view trimmed(std::string_view line) {
  const size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return "";
  return line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
}

// The regular file at path, kConfMost bytes at most; a FIFO is not waited for.
std::string readconf(const std::string& path) {
  struct stat st {};
  const Fd fd(openregular(AT_FDCWD, path.c_str(), O_RDONLY, true, &st));
  std::string text;
  if (!fd.valid()) return text;
  const Failure read = readall(fd.get(), kConfMost, static_cast<size_t>(st.st_size), text);
  // EFBIG only means the file is longer than kConfMost, so the text is kept; after any other error
  // it is dropped.
  if (read && read.error != EFBIG) text.clear();
  return text;
}

}  // namespace

// Remembers the latest command seen inside [autoexec]. Other sections leave it alone, so an exit
// followed by [sdl] still counts, while one followed by a mount does not.
bool autoexecexits(std::string_view conf) {
  bool inautoexec = false;
  std::string_view last;
  size_t at = 0;
  while (at < conf.size()) {
    size_t end = conf.find('\n', at);
    if (end == std::string_view::npos) end = conf.size();
    const std::string_view line = trimmed(conf.substr(at, end - at));
    at = end + 1;
    if (line.starts_with('[')) {
      inautoexec = samefolded(line, "[autoexec]");
      continue;
    }
    if (inautoexec && !line.empty() && !line.starts_with('#')) last = line;
  }
  return samefolded(last, "exit");
}

std::optional<std::string> exitingconf(const std::string& home) {
  if (home.empty()) return std::nullopt;
  // DOSBox names it for its version; Debian's 0.74 is "0.74-3".
  for (const char* name : {"dosbox-0.74-3.conf", "dosbox-0.74-2.conf", "dosbox-0.74.conf"}) {
    const std::string path = home + "/.dosbox/" + name;
    // The first name that exists decides, even if a later one has an autoexec that exits.
    if (access(path.c_str(), F_OK) != 0) continue;
    if (autoexecexits(readconf(path))) return path;
    return std::nullopt;  // the one DOSBox reads
  }
  return std::nullopt;
}

std::string tildepath(const std::string& path, const std::string& home) {
  std::string_view root = home;
  while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  // The character after the home must be a slash, or /home/user/x would match the home /home/u.
  // The size is compared first, so the index is in range; a path equal to the home stays as it is.
  if (root.empty() || root == "/" || !path.starts_with(root) || path.size() == root.size() ||
      path[root.size()] != '/') {
    return path;
  }
  return "~" + path.substr(root.size());
}

}  // namespace kvstage
