// Names of a few bytes handled a word at a time. Two loads of a word, which
// may overlap, cover every length from the word's size to twice it: a name
// of 4 to 16 bytes takes two loads where a loop would take one a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvstage {

template <typename Word>
Word loadword(const void* at) {
  Word word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether fits(first, last) holds for the words that begin and end the n
// bytes at p, 4 <= n <= 16; the two overlap where n is not twice a word.
template <typename Fits>
bool bothwords(const unsigned char* p, size_t n, Fits fits) {
  if (n >= 8) return fits(loadword<uint64_t>(p), loadword<uint64_t>(p + n - 8));
  return fits(loadword<uint32_t>(p), loadword<uint32_t>(p + n - 4));
}

// Whether the n bytes at a are those at b; n at most 16.
inline bool sameshort(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  if (n < 4) return std::memcmp(x, y, n) == 0;
  if (n >= 8) {
    return loadword<uint64_t>(x) == loadword<uint64_t>(y) &&
           loadword<uint64_t>(x + n - 8) == loadword<uint64_t>(y + n - 8);
  }
  return loadword<uint32_t>(x) == loadword<uint32_t>(y) &&
         loadword<uint32_t>(x + n - 4) == loadword<uint32_t>(y + n - 4);
}

// Copies n bytes from from to to; n at most 16.
inline void copyshort(void* to, const void* from, size_t n) {
  auto* x = static_cast<unsigned char*>(to);
  const auto* y = static_cast<const unsigned char*>(from);
  if (n >= 8) {
    const auto first = loadword<uint64_t>(y);
    const auto last = loadword<uint64_t>(y + n - 8);
    std::memcpy(x, &first, 8);
    std::memcpy(x + n - 8, &last, 8);
  } else if (n >= 4) {
    const auto first = loadword<uint32_t>(y);
    const auto last = loadword<uint32_t>(y + n - 4);
    std::memcpy(x, &first, 4);
    std::memcpy(x + n - 4, &last, 4);
  } else {
    for (size_t i = 0; i < n; ++i) x[i] = y[i];
  }
}

}  // namespace kvstage
