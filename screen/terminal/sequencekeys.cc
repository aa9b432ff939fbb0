/*
 * Translates the parsed parts of a key or mouse sequence into BIOS codes and events.
 * SequenceParams first splits the numbers, which then go to the lookup that suits the sequence's
 * form. No function here keeps state. A lookup by number or final byte gives 0 for no key, while
 * the functions that fill an event return false, leaving it untouched, when there is nothing to
 * report.
 */
#include "screen/terminal/sequencekeys.h"

#include <algorithm>
#include <iterator>

#include "screen/console/keys.h"

namespace kvstage {

namespace {

KeyEvent key(uint16_t code) { return KeyEvent{.key = code}; }

// The keypad's keys in the kitty keyboard protocol's private code points:
// each as the character or key it types.
constexpr int kKittyKeypadFirst = 57399;
constexpr int kKittyKeypadLast = 57427;
// Indexed by code point, so the order matters: 57419 - 57399 = 20 is Up. Entries up to 0xFF are
// characters that textkey passes through charkey; larger ones are finished key codes.
constexpr uint16_t kKittyKeypad[] = {
    '0',      '1',     '2',        '3',        '4',         '5',      '6',      '7',
    '8',      '9',     '.',        '/',        '*',         '-',      '+',      '\r',
    '=',      ',',     kKeyLeft,   kKeyRight,  kKeyUp,      kKeyDown, kKeyPgUp, kKeyPgDn,
    kKeyHome, kKeyEnd, kKeyInsert, kKeyDelete, kKeyKeypad5,
};
// Catches a missing entry, but not two that are swapped.
static_assert(std::size(kKittyKeypad) == kKittyKeypadLast - kKittyKeypadFirst + 1);
constexpr int kPrivateFirst = 57344;  // the protocol's other function keys
constexpr int kPrivateLast = 63743;

}  // namespace

SequenceParams::SequenceParams(std::string_view text) {
  // Even empty text has one field with one missing number, so back() below is always valid.
  fields.emplace_back(1, -1);
  for (const char c : text) {
    if (c == ';') {
      fields.emplace_back(1, -1);
    } else if (c == ':') {
      fields.back().push_back(-1);
    } else if (c >= '0' && c <= '9') {
      int& n = fields.back().back();
      // Capping before the multiplication keeps the result at 1000000009 or less, within an int.
      n = std::min(n < 0 ? 0 : n, 100000000) * 10 + (c - '0');
    }
  }
}

int SequenceParams::get(size_t field, size_t sub, int otherwise) const {
  if (field >= fields.size() || sub >= fields[field].size()) return otherwise;
  const int n = fields[field][sub];
  return n < 0 ? otherwise : n;
}

uint16_t tildekey(int n) {
  switch (n) {
    case 1:
    case 7:
      return kKeyHome;
    case 2:
      return kKeyInsert;
    case 3:
      return kKeyDelete;
    case 4:
    case 8:
      return kKeyEnd;
    case 5:
      return kKeyPgUp;
    case 6:
      return kKeyPgDn;
    default:
      break;
  }
  // The numbering has gaps: 15 is F5, 17 is F6, 21 is F10 and 23 is F11, while 16 and 22 give 0.
  if (n >= 11 && n <= 15) return functionkey(n - 10);
  if (n >= 17 && n <= 21) return functionkey(n - 11);
  if (n == 23 || n == 24) return functionkey(n - 12);
  return 0;
}

uint16_t cursorkey(uint8_t final) {
  switch (final) {
    case 'A':
    case 'a':  // rxvt: with Shift or Ctrl
      return kKeyUp;
    case 'B':
    case 'b':
      return kKeyDown;
    case 'C':
    case 'c':
      return kKeyRight;
    case 'D':
    case 'd':
      return kKeyLeft;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    case 'E':
      return kKeyKeypad5;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return functionkey(final - 'P' + 1);
    default:
      return 0;
  }
}

uint8_t ctrlbyte(uint8_t k) {
  if (k >= 'a' && k <= 'z') return static_cast<uint8_t>(k - 'a' + 1);
  if (k >= 'A' && k <= 'Z') return static_cast<uint8_t>(k - 'A' + 1);
  switch (k) {
    case ' ':
    case '2':
    case '@':
      return 0;
    case '3':
    case '[':
      return 27;
    case '4':
    case '\\':
      return 28;
    case '5':
    case ']':
      return 29;
    case '6':
    case '^':
    case '~':
      return 30;
    case '7':
    case '/':
    case '_':
      return 31;
    case '8':
    case '?':
      return 127;
    default:
      return k;
  }
}

bool textkey(int code, int modifiers, int eventtype, KeyEvent& out) {
  if (eventtype == 3) return false;  // a release
  // The number sent is one more than the modifier bits: 5 gives 4, Ctrl alone. A missing one (-1)
  // means none.
  const int mods = modifiers > 0 ? modifiers - 1 : 0;
  const bool shift = (mods & 1) != 0;
  const bool alt = (mods & 2) != 0;
  const bool ctrl = (mods & 4) != 0;
  // Must come before the private range check, which covers these codes too and would drop the
  // keypad.
  if (code >= kKittyKeypadFirst && code <= kKittyKeypadLast) {
    const uint16_t k = kKittyKeypad[code - kKittyKeypadFirst];
    out = key(k <= 0xFF ? charkey(static_cast<uint8_t>(k)) : k);
    return true;
  }
  if (code >= kPrivateFirst && code <= kPrivateLast) return false;  // lock and modifier keys
  if (code < 0 || code > 0x7F) {
    out = key(0);
    return true;
  }
  auto c = static_cast<uint8_t>(code);
  // Esc and Shift-Tab come before the general control test, which would otherwise take them.
  if (c == 27) {
    out = key(alt ? kKeyAltEsc : kKeyEsc);
  } else if (c == 9 && shift && !alt && !ctrl) {
    out = key(kKeyBackTab);
  } else if (c < 0x20 || c == 0x7F) {  // Enter, Tab, Backspace: the same bytes with Ctrl
    out = key(alt ? altkey(c) : charkey(c));
  } else if (ctrl) {
    const uint8_t b = ctrlbyte(c);
    if (alt) {
      out = key(altkey(b));
    } else if (b < 0x20 || b == 0x7F) {
      // Ctrl-l gives 12 and becomes a ctrl event; Ctrl-1 comes back from ctrlbyte as the digit and
      // stays a plain key.
      out = KeyEvent{.kind = KeyEvent::Kind::ctrl, .byte = b};
    } else {
      out = key(charkey(b));
    }
  } else if (alt) {
    out = key(altkey(c));
  } else {
    if (shift && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    out = key(charkey(c));
  }
  return true;
}

bool mouseevent(int button, bool press, int x, int y, KeyEvent& out) {
  // 32 marks motion and 128 the extra buttons.
  if (!press || (button & (32 | 128)) != 0) return false;
  if ((button & 64) != 0) {
    if ((button & 3) > 1) return false;  // the wheel's left and right
    out = key((button & 3) == 0 ? kKeyUp : kKeyDown);
    return true;
  }
  // Only the low two bits name the button, so 16, a press with Ctrl held, still counts as button
  // 1.
  if ((button & 3) != 0) return false;
  out = KeyEvent{.kind = KeyEvent::Kind::click, .x = x, .y = y};
  return true;
}

}  // namespace kvstage
