// DOSBox's log: its output, kept in the state directory for the player to
// read, and its last lines for the message where it ended early.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system/descriptor.h"

namespace kvstage {

// The most of the log's end that is read for its last lines, and that is
// kept of DOSBox's output past kLogHeadMost.
inline constexpr size_t kLogTailMost = size_t{64} * 1024;
// DOSBox's output kept from its start: a DOSBox that talks without end
// cannot fill the disk.
inline constexpr size_t kLogHeadMost = size_t{1024} * 1024;

class DosLog {
 public:
  // Opens the log at path for writing over, without waiting (a FIFO would
  // block) and only where it is a regular file; the log stays as it was
  // until finish. An empty path: no log. DOSBox writes into a pipe whose
  // reader, a process of its own, keeps the first kLogHeadMost bytes and the
  // last kLogTailMost, with a line between them that says how much was left
  // out.
  explicit DosLog(const std::string& path);
  ~DosLog();
  DosLog(const DosLog&) = delete;
  DosLog& operator=(const DosLog&) = delete;

  // The descriptor DOSBox writes to; -1: no log is kept.
  int fd() const { return pipe_.valid() ? pipe_.get() : fd_.get(); }
  const std::string& path() const { return path_; }
  // Once DOSBox has ended: waits for what it wrote to be in the log (a
  // little while at most: a process of DOSBox's may still hold the pipe).
  // Where DOSBox started, the rest of the old log goes: what was written is
  // the whole log. Where it did not, the log stays as it was.
  void finish(bool started);

 private:
  void startkeeper();

  std::string path_;
  Fd fd_;
  Fd pipe_;         // the pipe's end DOSBox writes to, where a keeper reads it
  int keeper_ = 0;  // the keeper's pid
};

// A line that the audio library, not DOSBox, wrote (ALSA's complaints where
// there is no sound card, and the like).
bool isaudionoise(std::string_view line);

// The last `count` lines of the file at path that are not audio noise,
// without their line ends, from its last kLogTailMost bytes at most; none
// where it cannot be read.
std::vector<std::string> lastlines(const std::string& path, size_t count);

}  // namespace kvstage
