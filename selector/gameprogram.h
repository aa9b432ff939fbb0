// The game program: found in the game directory as DOS finds it, told apart
// by its first bytes, and the command that starts a DOS one in an emulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/directory.h"

namespace kvstage {

inline constexpr char kGameProgram[] = "krivolan.exe";

enum class ProgramKind {
  native,   // whatever execve makes of it: ELF, a "#!" script, a binfmt_misc handler...
  dos,      // an MZ program that is not a Windows one
  windows,  // an MZ program with a PE header
};

// Up to count bytes of a file from offset; fewer where the file ends.
using ReadAt = std::function<std::string(uint64_t offset, size_t count)>;

// The kind of a program file of `size` bytes, read through `read`.
ProgramKind programkind(uint64_t size, const ReadAt& read);

// The game program among the regular files of `dir`: krivolan.exe in any
// letter case of its ASCII letters. The exact name wins, else the first match
// in directory order; none gives nullopt.
std::optional<std::string> findgame(Directory& dir);

// A name DOS can take and the emulator's command shell passes on as it is:
// 1 to 8 characters, optionally a point and 1 to 3 more, each a letter, a
// digit, one of ! # $ & ' ( ) - @ ^ _ ` { } ~ or a byte 0x80 to 0xFF.
bool isdosname(std::string_view name);

// The emulator's arguments (argv[0] first) that mount the current directory
// as C:, start `game` there with the arguments "-dat" and `level`, and close
// the emulator when the game ends.
std::vector<std::string> dosboxarguments(const std::string& emulator, const std::string& game,
                                         const std::string& level);

}  // namespace kvstage
