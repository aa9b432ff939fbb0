// The text of an in-memory screen, for reading it back in tests.
#pragma once

#include <string>

#include "screen/console/textscreen.h"

namespace kvstage {

// The glyph bytes of row y (from 1).
inline std::string rowtext(const TextScreen& screen, int y) {
  std::string text;
  for (int x = 1; x <= screen.cols(); ++x) text.push_back(static_cast<char>(screen.at(x, y).glyph));
  return text;
}

}  // namespace kvstage
