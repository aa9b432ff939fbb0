#include "screen/namecells.h"

#include <langinfo.h>

#include <cstring>
#include <cwchar>

namespace kvstage {

namespace {

// The code point that starts at s[i], moving i past it; -1 for a byte that
// starts no well-formed UTF-8 sequence (overlong forms and surrogates
// included).
long decode(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int more = 0;
  long c = 0;
  long least = 0;
  if ((b & 0xE0) == 0xC0) {
    more = 1;
    c = b & 0x1F;
    least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    more = 2;
    c = b & 0x0F;
    least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    more = 3;
    c = b & 0x07;
    least = 0x10000;
  } else {
    return -1;
  }
  for (; more > 0; --more) {
    if (i >= s.size()) return -1;
    const auto next = static_cast<unsigned char>(s[i++]);
    if ((next & 0xC0) != 0x80) return -1;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  return c;
}

NameCells bytes(std::string_view name) {
  NameCells cells;
  cells.count = static_cast<int>(name.size());
  cells.cells = cells.count;
  return cells;
}

}  // namespace

bool localeutf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

NameCells namecells(std::string_view name, bool utf8) {
  if (name.size() > static_cast<size_t>(kNameMax) || !utf8) return bytes(name);
  NameCells cells;
  cells.characters = true;
  for (size_t i = 0; i < name.size();) {
    const long c = decode(name, i);
    if (c < 0) return bytes(name);
    // Printable ASCII takes one column in every locale; only the rest asks.
    const int width =
        c < 0x80 ? (c >= 0x20 && c < 0x7F ? 1 : -1) : wcwidth(static_cast<wchar_t>(c));
    if (width != 1 && width != 2) return bytes(name);  // control, unassigned or combining
    const auto k = static_cast<size_t>(cells.count++);
    cells.chars[k] = static_cast<char32_t>(c);
    cells.widths[k] = static_cast<uint8_t>(width);
    cells.cells += width;
  }
  return cells;
}

PackedCells pack(const NameCells& cells) {
  PackedCells packed{static_cast<uint8_t>(cells.cells), cells.characters, 0};
  for (int k = 0; cells.characters && k < cells.count; ++k) {
    if (cells.widths[static_cast<size_t>(k)] == 2) packed.wide |= static_cast<uint16_t>(1U << k);
  }
  return packed;
}

NameCells unpack(std::string_view name, PackedCells packed) {
  if (!packed.characters) return bytes(name);
  NameCells cells;
  cells.characters = true;
  cells.cells = packed.cells;
  for (size_t i = 0; i < name.size();) {
    const auto k = static_cast<size_t>(cells.count++);
    cells.chars[k] = static_cast<char32_t>(decode(name, i));
    cells.widths[k] = (packed.wide >> k) & 1U ? 2 : 1;
  }
  return cells;
}

int characterwidth(char32_t c) {
  if (c > 0x10FFFF || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) return 0;
  const int width = wcwidth(static_cast<wchar_t>(c));
  return width == 1 || width == 2 ? width : 0;
}

}  // namespace kvstage
