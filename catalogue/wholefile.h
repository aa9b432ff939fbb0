// How bytes reach the disk whole: a small file's content replaced so that a
// crash, a kill or a full disk midway leaves either the old content or the
// new, never a mix; rewritten in place where it cannot be replaced.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/savelock.h"
#include "system/failure.h"
#include "system/functionref.h"

namespace kvstage {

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

// Makes bytes the whole content of the regular file at path, creating it (as
// an ordinary file, under the umask) when it is missing. Fails, with the file
// unchanged, where:
//  - path is neither a regular file nor a symbolic link (a link is replaced
//    by a regular file and never written through): EISDIR or EINVAL;
//  - the file has no write permission bit at all: EACCES, whoever runs;
//  - the file may not be written by this process;
//  - the new content cannot be written (a full disk, say).
// The new content is staged in the directory and renamed into place. Where
// staging fails for any reason, or the directory has no write permission bit,
// the existing file is rewritten in place instead (overwrite, with was
// the file's content where it is known). A file size limit makes the save
// fail with EFBIG. The new file gets the old one's permission bits (or is
// rewritten in place where it cannot) and, where allowed, its owner and
// group. No staging file is left behind, unless the process is killed.
// Where stop() holds before the save begins or before the staging file takes
// the old one's place, the save is given up (ECANCELED) and the old file
// stays as it was.
Failure replacefile(const std::string& path, std::string_view bytes,
                    Staging staging = Staging::unnamed,
                    const std::optional<std::string_view>& was = {}, Flush flush = Flush::disk,
                    const std::function<bool()>& stop = {});

// Hands the pieces of a file's new content to put, in order, until put
// fails: its failure, or none once every piece was put.
using PutPiece = FunctionRef<Failure(std::string_view)>;
using Pieces = FunctionRef<Failure(PutPiece put)>;

// replacefile for content made a piece at a time, so that a large file is
// never held whole: written as it comes where it is staged, and gathered
// whole only where the file must be rewritten in place, with was, the
// pieces of what the file holds where they are known.
Failure replacefile(const std::string& path, Pieces pieces, const Pieces* was = nullptr,
                    Staging staging = Staging::unnamed, Flush flush = Flush::disk,
                    const std::function<bool()>& stop = {});

// Makes bytes the content of the regular file open for writing at fd, whose
// stat is st. Where was holds the file's content and bytes differs from it
// only in mark bytes (the same names in the same order), each changed mark is
// written by itself, so that a kill leaves every line whole and each mark old
// or new; otherwise the room for the new content is reserved first, so that
// a full disk or the file size limit (EFBIG) stops it with the old content
// whole, and a kill midway can leave a mix of old and new lines. A file with
// more than one link is never rewritten (EMLINK): its other names would
// change too.
Failure overwrite(int fd, const struct stat& st, std::string_view bytes,
                  const std::optional<std::string_view>& was);

}  // namespace kvstage
