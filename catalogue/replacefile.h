// Replacing a small file's whole content so that a crash, a kill or a full
// disk midway leaves either the old content or the new, never a mix.
#pragma once

#include <string>
#include <string_view>

namespace kvstage {

// Where the new content is written before it takes the file's place.
enum class Staging {
  // A file without a name (O_TMPFILE), named only once it is complete, so that
  // a kill midway leaves nothing behind; a hidden named file where the file
  // system cannot make one.
  unnamed,
  // Always the hidden named file ".kvstage-XXXXXXXX.tmp".
  named,
};

// Makes bytes the whole content of the regular file at path, creating it (as
// an ordinary file, under the umask) when it is missing. An existing file
// keeps its permission bits and, where allowed, its owner and group. Returns
// false, with nothing changed, when
//  - path is neither a regular file nor a symbolic link (a link is replaced
//    by a regular file and never written through),
//  - the existing file may not be written by this process,
//  - writing or flushing the new content fails (a full disk, say).
// Where the directory refuses a new file but the existing file is writable,
// the file is rewritten in place instead. No staging file is left behind.
bool replacefile(const std::string& path, std::string_view bytes,
                 Staging staging = Staging::unnamed);

}  // namespace kvstage
