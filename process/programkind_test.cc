// A program's kind, told from bytes held in memory.

#include "process/programkind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kvstage {
namespace {

using namespace std::string_literals;

// An MZ header of 64 bytes whose new-header offset (at 0x3C) is `offset`,
// then `rest`.
std::string mz(uint32_t offset, const std::string& rest = "", const char* magic = "MZ") {
  // Two magic bytes and 0x3A of filler make 0x3C, so the offset's four bytes land at 0x3C to 0x3F
  // and rest begins at 0x40.
  std::string bytes = magic + std::string(0x3A, '\x90');
  // Lowest byte first, as programkind reads it back: 0x10000 becomes 00 00 01 00.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(offset >> (8 * i) & 0xFF);
  return bytes + rest;
}

ProgramKind kindofbytes(const std::string& bytes) {
  return programkind(bytes.size(), [&](uint64_t offset, size_t count) {
    // substr throws for an offset past the end, so that case is answered with an empty string; a
    // count that runs past the end is cut short by substr itself.
    return offset >= bytes.size() ? std::string() : bytes.substr(offset, count);
  });
}

TEST(ProgramKind, ToldByTheFirstBytesAndAnyPeHeader) {
  struct Case {
    const char* what;
    std::string bytes;
    ProgramKind kind;
  };
  // The s suffix keeps the zero bytes of a signature, where a plain literal would end at the first
  // one. Since rest begins at 0x40, an offset of 0x80 needs 0x40 bytes of padding before the
  // signature, while 0x40 needs none.
  const Case cases[] = {
      {"ELF",
       "\x7f"
       "ELF\x02\x01\x01"s +
           std::string(100, '\0'),
       ProgramKind::native},
      {"a script", "#!/bin/sh\nexit 0\n", ProgramKind::native},
      {"text", "MOUNT C .\r\n", ProgramKind::native},
      {"empty", "", ProgramKind::native},
      {"one byte", "M", ProgramKind::native},
      {"lower-case mz", "mz" + std::string(100, '\0'), ProgramKind::native},
      {"MZ alone", "MZ", ProgramKind::dos},
      {"MZ, header cut short", mz(0x40).substr(0, 0x3F), ProgramKind::dos},
      {"MZ", mz(0x40, std::string(200, '\xCD')), ProgramKind::dos},
      {"ZM", mz(0x40, std::string(200, '\xCD'), "ZM"), ProgramKind::dos},
      {"MZ with an offset of 0", mz(0), ProgramKind::dos},
      {"MZ with a PE header", mz(0x80, std::string(0x40, '\0') + "PE\0\0"s + "\x4c\x01"),
       ProgramKind::windows},
      {"ZM with a PE header", mz(0x40, "PE\0\0"s, "ZM"), ProgramKind::windows},
      {"PE signature at the very end", mz(0x40, "PE\0\0"s), ProgramKind::windows},
      {"PE signature cut short", mz(0x40, "PE\0"s), ProgramKind::dos},
      {"MZ with an NE header", mz(0x40, "NE\0\0"s), ProgramKind::dos},
      {"PE without its zero bytes", mz(0x40, "PEPE"), ProgramKind::dos},
      {"MZ with an offset past the end", mz(0x10000, "PE\0\0"s), ProgramKind::dos},
      {"MZ with the largest offset", mz(0xFFFFFFFF), ProgramKind::dos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kindofbytes(c.bytes), c.kind) << c.what;
  }
}

}  // namespace
}  // namespace kvstage
