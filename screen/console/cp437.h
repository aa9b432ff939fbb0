// Code page 437, the glyphs of the PC text screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvstage {

// The Unicode character that shows the code page 437 glyph of byte b. Control
// bytes have glyphs too (0x01 is a smiling face); 0x00 shows as a blank.
char32_t cp437unicode(uint8_t b);

// A printable ASCII stand-in for byte b, for terminals that cannot show the
// glyph: b itself for printable ASCII, else a look-alike such as 'e' for 0x82.
char cp437ascii(uint8_t b);

// The byte from 0x20 up whose glyph shows Unicode character c, or -1 where
// none does.
int cp437byte(char32_t c);

// The UTF-8 bytes of the Unicode character c.
std::string utf8(char32_t c);
// The same written to out, which has room for 4; returns how many.
size_t utf8into(char32_t c, char* out);

// The bytes in all of the UTF-8 character that lead begins, or 0 where lead
// begins none.
int utf8length(uint8_t lead);

// Whether LC_CTYPE is UTF-8: asked once by whoever draws, and the answer
// passed on, as the palette is.
bool localeutf8();

// Whether b goes on with a UTF-8 character: 10xxxxxx.
inline bool utf8continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The code point of the well-formed UTF-8 character that starts at s[i],
// moving i past it; -1 where none starts there (overlong forms, surrogates
// and code points past U+10FFFF included), with i moved past one byte.
long utf8decode(std::string_view s, size_t& i);

}  // namespace kvstage
