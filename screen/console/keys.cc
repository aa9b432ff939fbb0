/*
 * Builds BIOS key codes from character bytes by looking up which US key types the character.
 * charkey settles Backspace, Tab, Enter and Esc first, so those bytes never reach the lookup as
 * Ctrl letters; altkey uses the lookup for every byte and drops the character.
 */
#include "screen/console/keys.h"

#include <string_view>

namespace kvstage {

namespace {

// Scan codes of the US keyboard's keys, each with its unshifted and shifted
// character, in the order of the keyboard rows.
struct KeyCap {
  uint8_t scan;
  char plain;
  char shifted;
};

// The highest scan code here is 0x39. altkey relies on that to stay clear of Up (0x48) and Down
// (0x50).
constexpr KeyCap kCaps[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'},  {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'},  {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'},  {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'},  {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'},  {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'},  {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'},  {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'},  {0x31, 'n', 'N'}, {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'},  {0x39, ' ', ' '},
};

uint8_t scanof(uint8_t c) {
  // Byte 3 becomes 'c', so charkey(3) gives 0x2E03.
  if (c >= 1 && c <= 26) c = static_cast<uint8_t>('a' + c - 1);  // Ctrl and a letter
  for (const auto& cap : kCaps) {
    if (cap.plain == static_cast<char>(c) || cap.shifted == static_cast<char>(c)) return cap.scan;
  }
  return 0;
}

}  // namespace

uint16_t charkey(uint8_t c) {
  switch (c) {
    case 8:
    case 0x7F:
      return kKeyBackspace;
    case 9:
      return 0x0F09;
    case 13:
      return kKeyEnter;
    case 27:
      return kKeyEsc;
    default:
      return static_cast<uint16_t>(scanof(c) << 8 | c);
  }
}

uint16_t altkey(uint8_t c) {
  const uint8_t scan = scanof(c);
  // A character on no key gets 0x0100, which is neither 0 nor Esc, whose low byte is 0x1B.
  return static_cast<uint16_t>((scan == 0 ? 0x01 : scan) << 8);
}

}  // namespace kvstage
