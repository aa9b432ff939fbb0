// BIOS key codes: scan code in the high byte, character in the low byte.
#pragma once

#include <cstdint>

namespace kvstage {

inline constexpr uint16_t kKeyUp = 0x4800;
inline constexpr uint16_t kKeyDown = 0x5000;
inline constexpr uint16_t kKeyEsc = 0x011B;
inline constexpr uint16_t kKeyEnter = 0x1C0D;
inline constexpr uint16_t kKeyBackspace = 0x0E08;
inline constexpr uint16_t kKeyLeft = 0x4B00;
inline constexpr uint16_t kKeyRight = 0x4D00;
inline constexpr uint16_t kKeyHome = 0x4700;
inline constexpr uint16_t kKeyEnd = 0x4F00;
inline constexpr uint16_t kKeyPgUp = 0x4900;
inline constexpr uint16_t kKeyPgDn = 0x5100;
inline constexpr uint16_t kKeyDelete = 0x5300;
inline constexpr uint16_t kKeyInsert = 0x5200;
inline constexpr uint16_t kKeyKeypad5 = 0x4C00;
inline constexpr uint16_t kKeyBackTab = 0x0F00;
inline constexpr uint16_t kKeyCtrlL = 0x260C;

// F1 to F12.
constexpr uint16_t functionkey(int n) {
  return static_cast<uint16_t>((n <= 10 ? 0x3A + n : 0x85 + n - 11) << 8);
}

// The key code of a character byte typed on a US keyboard, with the scan code
// of the key that types it. DEL and Ctrl-H are both Backspace.
uint16_t charkey(uint8_t c);

// The key code of the Alt combination of a character: no character, only
// the scan code, as the BIOS reports it. Never Up, Down or Esc.
uint16_t altkey(uint8_t c);

}  // namespace kvstage
