/*
 * Maps code page 437 bytes to Unicode or to ASCII look-alikes, and converts single code points to
 * and from UTF-8. Both byte mappings split the range alike: two tables cover the low 32 and high
 * 128 bytes, 0x7F is handled apart, and printable ASCII passes through. The reverse lookup
 * searches the forward mapping, so the two cannot disagree. Nothing here keeps state between
 * calls; the decoder's only progress is the index its caller passes in.
 */
#include "screen/console/cp437.h"

#include <langinfo.h>

#include <cstring>

namespace kvstage {

namespace {

// Bytes 0x00 to 0x1F and 0x80 to 0xFF; 0x7F is the house.
constexpr char32_t kLow[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                               0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                               0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                               0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Look-alikes: accented letters lose their accent, lines become | - + and =.
constexpr char kLowAscii[] = " @@vd+^.o0o0mff*><|!PS_|^v><L-^v";
constexpr char kHighAscii[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    "###|++++++|+++++"
    "++++-+++++++++=+"
    "+++++++++++#####"
    "aBrpSsutPTOd8pen"
    "=+><()/=o..vn2# ";
// Each size counts the terminating NUL, so 32 and 128 characters are required; a string one short
// would shift the look-alikes after the gap.
static_assert(sizeof kLowAscii == 33 && sizeof kHighAscii == 129);

}  // namespace

char32_t cp437unicode(uint8_t b) {
  if (b < 0x20) return kLow[b];
  if (b == 0x7F) return 0x2302;
  if (b >= 0x80) return kHigh[b - 0x80];
  return b;
}

char cp437ascii(uint8_t b) {
  if (b < 0x20) return kLowAscii[b];
  if (b == 0x7F) return '^';
  if (b >= 0x80) return kHighAscii[b - 0x80];
  return static_cast<char>(b);
}

// Control bytes are left out of the search, so U+263A, the glyph of 0x01, gives -1, while a space
// gives 0x20.
int cp437byte(char32_t c) {
  for (int b = 0x20; b < 0x100; ++b) {
    if (cp437unicode(static_cast<uint8_t>(b)) == c) return b;
  }
  return -1;
}

// Writes no terminating NUL and does not check c: a surrogate would be encoded like any other
// value. U+2502 becomes E2 94 82.
size_t utf8into(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

std::string utf8(char32_t c) {
  char bytes[4];
  return std::string(bytes, utf8into(c, bytes));
}

// A program is in the "C" locale until it calls setlocale, so the answer depends on that call
// coming first.
bool localeutf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

int utf8length(uint8_t lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only code points past
  // U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// i must be below s.size(), as the lead byte is read before any check.
long utf8decode(std::string_view s, size_t& i) {
  const auto lead = static_cast<uint8_t>(s[i]);
  const auto length = static_cast<size_t>(utf8length(lead));
  if (length == 0 || i + length > s.size()) {
    ++i;
    return -1;
  }
  // The shift leaves the lead's payload bits: for E2 82 AC the mask is 0x0F, giving 2, then 0x82,
  // then 0x20AC.
  long c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if (!utf8continuation(b)) {
      // Skipping only the lead lets the byte that broke the sequence be read afresh: in E2 41 the
      // 'A' still decodes.
      ++i;
      return -1;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The fewest bytes each code point takes; no surrogate is a character.
  static constexpr long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += length;
  return c;
}

}  // namespace kvstage
