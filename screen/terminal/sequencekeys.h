// What the parts of the sequences a terminal sends for keys mean: the
// numbers of a control sequence, the key of its number or final byte, a key
// reported by its code point and modifiers, and a mouse report's button.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "screen/terminal/keyevent.h"

namespace kvstage {

// Alt and Esc, as the BIOS codes it; also what Alt with a function key gives.
inline constexpr uint16_t kKeyAltEsc = 0x0100;

// The numbers of a control sequence: fields split by ';', each with
// sub-fields split by ':'. A missing number is -1; a number too long for an
// int stays large without overflowing.
struct SequenceParams {
  std::vector<std::vector<int>> fields;

  explicit SequenceParams(std::string_view text);
  // The number, or `otherwise` where it is missing.
  int get(size_t field, size_t sub = 0, int otherwise = -1) const;
};

// The key of an "ESC [ n ~" sequence (and rxvt's "$", "^" and "@" forms);
// 0 for a number no key has.
uint16_t tildekey(int n);

// The key of a final byte shared by "ESC [" and "ESC O" sequences; 0 for a
// byte no key has.
uint16_t cursorkey(uint8_t final);

// A key reported by its code point and modifiers, as the kitty keyboard
// protocol and xterm's modifyOtherKeys do: the key the legacy bytes of the
// same key press would give. False for nothing at all (a release, a lock or
// modifier key).
bool textkey(int code, int modifiers, int eventtype, KeyEvent& out);

// A mouse report's button byte: a button 1 press is a click, a wheel notch
// Up or Down; false for releases, motion and other buttons.
bool mouseevent(int button, bool press, int x, int y, KeyEvent& out);

// The control character that Ctrl and a key type, as terminals map it; the
// key itself where Ctrl leaves it alone.
uint8_t ctrlbyte(uint8_t key);

}  // namespace kvstage
