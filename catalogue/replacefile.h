// Replacing a small file's whole content so that a crash, a kill or a full
// disk midway leaves either the old content or the new, never a mix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/savestep.h"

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
Failure replacefile(const std::string& path, std::string_view bytes,
                    Staging staging = Staging::unnamed, const SaveFault& fault = {},
                    const std::optional<std::string_view>& was = {}, Flush flush = Flush::disk);

}  // namespace kvstage
