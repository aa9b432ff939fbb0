#include "selector/gameprogram.h"

#include <algorithm>

#include "catalogue/level.h"

namespace kvstage {

namespace {

// Where an MZ header keeps the offset of a newer executable header.
constexpr uint64_t kNewHeaderOffset = 0x3C;
constexpr std::string_view kPeSignature("PE\0\0", 4);

bool isgamename(std::string_view name) { return samefolded(name, kGameProgram); }

// A character of a DOS name other than the letters and digits, that the
// emulator's shell also reads as a plain character.
bool isdosnamechar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool isdospart(std::string_view part, size_t most) {
  return !part.empty() && part.size() <= most &&
         std::all_of(part.begin(), part.end(), isdosnamechar);
}

}  // namespace

ProgramKind programkind(uint64_t size, const ReadAt& read) {
  const std::string start = read(0, kNewHeaderOffset + 4);
  if (!start.starts_with("MZ") && !start.starts_with("ZM")) return ProgramKind::native;
  if (start.size() < kNewHeaderOffset + 4) return ProgramKind::dos;
  uint64_t offset = 0;
  for (int i = 3; i >= 0; --i) {
    offset = offset << 8 | static_cast<unsigned char>(start[kNewHeaderOffset + i]);
  }
  if (offset > size || size - offset < kPeSignature.size()) return ProgramKind::dos;
  return read(offset, kPeSignature.size()) == kPeSignature ? ProgramKind::windows
                                                           : ProgramKind::dos;
}

std::optional<std::string> findgame(Directory& dir) {
  std::optional<std::string> found;
  dir.scan(isgamename, [&](std::string_view name) {
    if (!found || name == kGameProgram) found = std::string(name);
    return name != kGameProgram;
  });
  return found;
}

bool isdosname(std::string_view name) {
  const size_t point = name.find('.');
  if (point == std::string_view::npos) return isdospart(name, 8);
  return isdospart(name.substr(0, point), 8) && isdospart(name.substr(point + 1), 3);
}

std::vector<std::string> dosboxarguments(const std::string& emulator, const std::string& game,
                                         const std::string& level) {
  // Every piece is one argument: the emulator's shell reads each command
  // line, so the names in it are only ones that line cannot misread.
  return {emulator, "-c", "MOUNT C .", "-c", "C:", "-c", game + " -dat " + level, "-c", "EXIT"};
}

}  // namespace kvstage
