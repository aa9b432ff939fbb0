#include "selector/doslog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kvstage {

namespace {

// The end of the file open as fd, kLogTailMost bytes at most, from the start
// of a line where it is cut.
std::string readtail(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  const off_t size = st.st_size;
  const off_t from = size > static_cast<off_t>(kLogTailMost) ? size - kLogTailMost : 0;
  std::string text(static_cast<size_t>(size - from), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        pread(fd, text.data() + done, text.size() - done, from + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  if (from > 0) text.erase(0, std::min(text.size(), text.find('\n') + 1));
  return text;
}

}  // namespace

DosLog::DosLog(const std::string& path) {
  if (path.empty()) return;
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  // DOSBox writes to it as to any file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  path_ = path;
}

DosLog::~DosLog() {
  if (fd_ >= 0) close(fd_);
}

void DosLog::finish(bool started) {
  if (fd_ < 0 || !started) return;
  // DOSBox shared this descriptor's offset: it stands where its output ends.
  const off_t end = lseek(fd_, 0, SEEK_CUR);
  if (end >= 0 && ftruncate(fd_, end) != 0) {
    // The old log's rest stays after DOSBox's lines: nothing worse.
  }
}

bool isaudionoise(std::string_view line) {
  for (const std::string_view noise :
       {"ALSA lib ", "AL lib: ", "Cannot connect to server", "jack server", "JackShm"}) {
    if (line.starts_with(noise)) return true;
  }
  return false;
}

std::vector<std::string> lastlines(const std::string& path, size_t count) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  const std::string text = readtail(fd);
  close(fd);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    if (!isaudionoise(line)) lines.push_back(std::move(line));
    at = end + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

}  // namespace kvstage
