/*
 * Works out the characters or bytes a name is drawn as, and their columns. namecells decodes and
 * measures a name, pack reduces the result to a total, a flag and a bit for each wide character,
 * and unpack decodes the same name again but takes the widths from those bits, with no call to
 * wcwidth. wcwidth answers for the current LC_CTYPE, so the utf8 passed in has to agree with it.
 */
#include "screen/namecells.h"

#include <algorithm>
#include <cwchar>

#include "screen/console/cp437.h"

namespace kvstage {

namespace {

// chars and widths stay zero: the drawer needs only the name's own bytes, and a name longer than
// those arrays is no trouble.
NameCells bytes(std::string_view name) {
  NameCells cells;
  cells.count = static_cast<int>(name.size());
  cells.cells = cells.count;
  return cells;
}

}  // namespace

NameCells namecells(std::string_view name, bool utf8) {
  if (name.size() > static_cast<size_t>(kNameMax) || !utf8) return bytes(name);
  NameCells cells;
  cells.characters = true;
  // The loop has no step of its own: utf8decode moves i past what it read.
  for (size_t i = 0; i < name.size();) {
    const long c = utf8decode(name, i);
    if (c < 0) return bytes(name);
    // Printable ASCII takes one column in every locale; only the rest asks.
    const int width =
        c < 0x80 ? (c >= 0x20 && c < 0x7F ? 1 : -1) : wcwidth(static_cast<wchar_t>(c));
    // One such character turns the whole name to bytes: an e with a combining accent and .dat
    // gives 7 glyphs.
    if (width != 1 && width != 2) return bytes(name);  // control, unassigned or combining
    const auto k = static_cast<size_t>(cells.count++);
    cells.chars[k] = static_cast<char32_t>(c);
    cells.widths[k] = static_cast<uint8_t>(width);
    cells.cells += width;
  }
  return cells;
}

bool drawnasbytes(std::string_view name, bool utf8) {
  if (name.size() > static_cast<size_t>(kNameMax)) return false;
  return !utf8 ||
         std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

PackedCells pack(const NameCells& cells) {
  PackedCells packed{static_cast<uint8_t>(cells.cells), cells.characters, 0};
  for (int k = 0; cells.characters && k < cells.count; ++k) {
    // Two CJK characters before .dat set bits 0 and 1, so wide is 3 and cells is 8.
    if (cells.widths[static_cast<size_t>(k)] == 2) packed.wide |= static_cast<uint16_t>(1U << k);
  }
  return packed;
}

// name must be the very one that was packed, as nothing here checks the decoding again.
NameCells unpack(std::string_view name, PackedCells packed) {
  if (!packed.characters) return bytes(name);
  NameCells cells;
  cells.characters = true;
  cells.cells = packed.cells;
  for (size_t i = 0; i < name.size();) {
    const auto k = static_cast<size_t>(cells.count++);
    cells.chars[k] = static_cast<char32_t>(utf8decode(name, i));
    cells.widths[k] = (packed.wide >> k) & 1U ? 2 : 1;
  }
  return cells;
}

int characterwidth(char32_t c, bool utf8) {
  if (c > 0x10FFFF || !utf8) return 0;
  const int width = wcwidth(static_cast<wchar_t>(c));
  return width == 1 || width == 2 ? width : 0;
}

}  // namespace kvstage
