// The text of an in-memory screen, for reading it back in tests.
#pragma once

#include <cstddef>
#include <string>

#include "screen/console/textscreen.h"

namespace kvstage {

// The glyph bytes of row y (from 1).
inline std::string rowtext(const TextScreen& screen, int y) {
  std::string text;
  for (int x = 1; x <= screen.cols(); ++x) text.push_back(static_cast<char>(screen.at(x, y).glyph));
  return text;
}

// The glyph bytes of length cells of row y from column x (both from 1).
inline std::string rowtext(const TextScreen& screen, int y, int x, int length) {
  return rowtext(screen, y).substr(static_cast<size_t>(x - 1), static_cast<size_t>(length));
}

}  // namespace kvstage
