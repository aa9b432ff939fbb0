// DOSBox's log: its output, kept in the state directory for the player to
// read, and its last lines for the message where it ended early.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvstage {

// The most of the log's end that is read for its last lines.
inline constexpr size_t kLogTailMost = 64 * 1024;

class DosLog {
 public:
  // Opens the log at path for writing over, without waiting (a FIFO would
  // block) and only where it is a regular file; the log stays as it was
  // until finish. An empty path: no log.
  explicit DosLog(const std::string& path);
  ~DosLog();
  DosLog(const DosLog&) = delete;
  DosLog& operator=(const DosLog&) = delete;

  // The descriptor DOSBox writes to from the start; -1: no log is kept.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Where DOSBox started, the rest of the log before it goes: what was
  // written is the whole log. Where it did not, the log stays as it was.
  void finish(bool started);

 private:
  std::string path_;
  int fd_ = -1;
};

// A line that the audio library, not DOSBox, wrote (ALSA's complaints where
// there is no sound card, and the like).
bool isaudionoise(std::string_view line);

// The last `count` lines of the file at path that are not audio noise,
// without their line ends, from its last kLogTailMost bytes at most; none
// where it cannot be read.
std::vector<std::string> lastlines(const std::string& path, size_t count);

}  // namespace kvstage
