// Writing new content over an existing file, where it cannot be replaced by
// a staging file: each changed mark by itself where only marks differ, else
// with the room for the new content reserved before an old byte changes.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "catalogue/savestep.h"

namespace kvstage {

// Makes bytes the content of the regular file open for writing at fd, whose
// stat is st. Where was holds the file's content and bytes differs from it
// only in mark bytes (the same names in the same order), each changed mark is
// written by itself, so that a kill leaves every line whole and each mark old
// or new; otherwise the room for the new content is reserved first, so that
// a full disk or the file size limit (EFBIG) stops it with the old content
// whole, and a kill midway can leave a mix of old and new lines. A file with
// more than one link is never rewritten (EMLINK): its other names would
// change too.
Failure overwrite(const SaveFault& fault, int fd, const struct stat& st, std::string_view bytes,
                  const std::optional<std::string_view>& was);

}  // namespace kvstage
