#include "screen/console/textscreen.h"

#include <algorithm>

namespace kvstage {

TextScreen::TextScreen(int rows) : rows_(rows), cells_(static_cast<size_t>(rows) * kColumns) {}

std::string TextScreen::rowtext(int y) const {
  std::string text;
  for (int x = 1; x <= kColumns; ++x) text.push_back(static_cast<char>(at(x, y).glyph));
  return text;
}

void TextScreen::fill(Cell blank) { std::fill(cells_.begin(), cells_.end(), blank); }

void TextScreen::scrollup(Cell blank) {
  std::move(cells_.begin() + kColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kColumns, cells_.end(), blank);
}

}  // namespace kvstage
