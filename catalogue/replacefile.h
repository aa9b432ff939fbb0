// Replacing a small file's whole content so that a crash, a kill or a full
// disk midway leaves either the old content or the new, never a mix; and
// opening a file only once it is known to be a regular one.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kvstage {

// The directory part of path ("." when it names none), and the name in it.
struct PathParts {
  std::string dir;
  std::string base;
};
PathParts splitpath(const std::string& path);

// Where the new content is written before it takes the file's place.
enum class Staging {
  // A file without a name (O_TMPFILE), named only once it is complete, so that
  // a kill midway leaves at most a named staging file; a hidden named file
  // where the file system cannot make an unnamed one.
  unnamed,
  // Always the hidden named file ".kvstage-XXXXXXXX.tmp".
  named,
};

// Whether the new content is on the disk before replacefile returns.
enum class Flush {
  disk,  // the file and the rename are synced: the content survives a crash
  none,  // left to the system: a crash may keep the old content, never a mix
};

// The steps of a save that can fail, for tests that make one of them fail.
enum class SaveStep {
  open,       // opening the directory and the old file, or looking at them
  exclusive,  // waiting for another run's save in the directory to end
  stage,      // creating the staging file
  lock,       // locking it against the clean-up of another run
  write,      // writing the new content to it
  keepmode,   // giving it the old file's permission bits
  sync,       // flushing a file to the disk
  link,       // naming the unnamed staging file
  rename,     // putting the staging file in the old one's place
  reserve,    // reserving the room the new content needs in the old file
  rewrite,    // writing the new content over the old file
  truncate,   // cutting the old file to the new length
};

// Asked before each step, and again each time a signal interrupts one; an
// errno makes the step fail as if the system had returned it (EINTR makes
// the step run again). ECANCELED gives the save up at once: the old file
// stays as it was, unless only marks were being written over it in place.
using SaveFault = std::function<int(SaveStep)>;

// Makes bytes the whole content of the regular file at path, creating it (as
// an ordinary file, under the umask) when it is missing. Returns 0, or the
// errno that stopped it with the file unchanged:
//  - path is neither a regular file nor a symbolic link (a link is replaced
//    by a regular file and never written through): EISDIR or EINVAL;
//  - the file has no write permission bit at all: EACCES, whoever runs;
//  - the file may not be written by this process;
//  - the new content cannot be written (a full disk, say).
// The new content is staged in the directory and renamed into place. Where
// staging fails for any reason, or the directory has no write permission bit,
// the existing file is rewritten in place instead: where was holds the
// file's content and bytes differs from it only in mark bytes (the same
// names in the same order), each changed mark is written by itself, so that
// a kill leaves every line whole and each mark old or new; otherwise the
// room for the new content is reserved first, and a kill midway can leave
// a mix of old and new lines. A file with more than one link is never
// rewritten in place (EMLINK): its other names would change too. A file
// size limit makes the save fail with EFBIG. The new file gets the old one's permission bits
// (or is rewritten in place where it cannot) and, where allowed, its owner and
// group. No staging file is left behind, unless the process is killed.
int replacefile(const std::string& path, std::string_view bytes, Staging staging = Staging::unnamed,
                const SaveFault& fault = {}, const std::optional<std::string_view>& was = {},
                Flush flush = Flush::disk);

// Whether this process can make new content take the place of the file at
// path, as replacefile would: by a staging file renamed into its place (the
// directory has a write bit, this user may write it, and where it is sticky
// this user owns the file or the directory), or by rewriting the file in
// place (a regular file with a write bit that this user may write, and only
// one name). A file without any write bit is kept as it is, whoever runs.
bool canreplace(const std::string& path);

// The longest wait for another run's lock on the game directory.
inline constexpr std::chrono::milliseconds kLockWait{2000};

// Holds an exclusive lock on the directory of path while it lives, so that
// one save at a time changes the files in it, and the start-up clean-up of
// staging files waits for a save that is making one. The lock is tried
// again and again for at most kLockWait; where it is still held then, or the
// file system refuses such locks, there is no lock, and the work goes on
// without it.
class DirectoryLock {
 public:
  DirectoryLock(const std::string& path, const SaveFault& fault);
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();
  // ECANCELED when fault gave the wait up, else 0.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Whether name is one that replacefile gives its staging files:
// ".kvstage-", eight lower-case hex digits, ".tmp".
bool isstagingname(std::string_view name);

// Removes the staging file name beside the file at path, left there by a
// save that was killed: only a regular file (not a link) owned by this user,
// and only while no save in progress holds it. True when it was removed.
bool removestaging(const std::string& path, std::string_view name);

// Opens name in dir (AT_FDCWD: the current directory) with flags only once it
// is known to be a regular file, through a link too when follow is set: a
// device, fifo, socket or directory is never opened. Returns the descriptor,
// its stat in *st, or -1 with errno set (EISDIR, ELOOP for a link that is not
// followed, EINVAL for any other kind of file).
int openregular(int dir, const char* name, int flags, bool follow, struct stat* st);

}  // namespace kvstage
