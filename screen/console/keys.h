// BIOS key codes: scan code in the high byte, character in the low byte.
#pragma once

#include <cstdint>

namespace kvstage {

inline constexpr uint16_t kKeyUp = 0x4800;
inline constexpr uint16_t kKeyDown = 0x5000;
inline constexpr uint16_t kKeyEsc = 0x011B;
inline constexpr uint16_t kKeyEnter = 0x1C0D;
inline constexpr uint16_t kKeyBackspace = 0x0E08;

// The key code of a character byte typed on a US keyboard, with the scan code
// of the key that types it. DEL and Ctrl-H are both Backspace.
uint16_t charkey(uint8_t c);

// The key code of the Alt combination of a character: no character, only
// the scan code, as the BIOS reports it. Never Up, Down or Esc.
uint16_t altkey(uint8_t c);

}  // namespace kvstage
