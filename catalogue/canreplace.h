// Whether this user can make new content take the place of a file, decided
// as the save will really do it, not as access() answers.
#pragma once

#include <string>

namespace kvstage {

// Whether this process can make new content take the place of the file at
// path, as replacefile would: by a staging file renamed into its place (the
// directory has a write bit, this user may write it, and where it is sticky
// this user owns the file or the directory), or by rewriting the file in
// place (a regular file with a write bit that this user may write, and only
// one name). A file without any write bit is kept as it is, whoever runs.
bool canreplace(const std::string& path);

}  // namespace kvstage
