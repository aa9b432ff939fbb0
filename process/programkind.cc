/*
 * Reads a file through the caller's callback at most twice, its first 64 bytes and then four at
 * the offset stored there, and falls back to dos where the second header is out of reach.
 */
#include "process/programkind.h"

#include <string_view>

namespace kvstage {

namespace {

// Where an MZ header keeps the offset of a newer executable header.
constexpr uint64_t kNewHeaderOffset = 0x3C;
// The explicit length keeps the two trailing NULs.
constexpr std::string_view kPeSignature("PE\0\0", 4);

}  // namespace

bool mzmagic(std::string_view start) { return start.starts_with("MZ") || start.starts_with("ZM"); }

ProgramKind programkind(uint64_t size, const ReadAt& read) {
  const std::string start = read(0, kNewHeaderOffset + 4);
  if (!mzmagic(start)) return ProgramKind::native;
  if (start.size() < kNewHeaderOffset + 4) return ProgramKind::dos;
  uint64_t offset = 0;
  // Little-endian, so highest byte first: 80 00 00 00 gives 0x80.
  for (int i = 3; i >= 0; --i) {
    offset = offset << 8 | static_cast<unsigned char>(start[kNewHeaderOffset + i]);
  }
  // The first test keeps the unsigned subtraction from wrapping.
  if (offset > size || size - offset < kPeSignature.size()) return ProgramKind::dos;
  return read(offset, kPeSignature.size()) == kPeSignature ? ProgramKind::windows
                                                           : ProgramKind::dos;
}

}  // namespace kvstage
