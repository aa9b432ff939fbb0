// What kind of program a file holds, told by its first bytes: one that execve
// runs, or a DOS or Windows program, which needs something else to run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvstage {

enum class ProgramKind {
  native,   // whatever execve makes of it: ELF, a "#!" script, a binfmt_misc handler...
  dos,      // an MZ program that is not a Windows one
  windows,  // an MZ program with a PE header
};

// Up to count bytes of a file from offset; fewer where the file ends.
using ReadAt = std::function<std::string(uint64_t offset, size_t count)>;

// The bytes at a program file's start that tell whether it may be an MZ
// one at all; any other is native whatever its size.
inline constexpr size_t kMagicBytes = 2;
bool mzmagic(std::string_view start);

// The kind of a program file of `size` bytes, read through `read`.
ProgramKind programkind(uint64_t size, const ReadAt& read);

}  // namespace kvstage
