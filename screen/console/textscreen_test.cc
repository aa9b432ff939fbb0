#include "screen/console/textscreen.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvstage {
namespace {

std::vector<int> touchedrows(const TextScreen& screen) {
  std::vector<int> rows;
  for (int y = 1; y <= screen.rows(); ++y) {
    if (screen.touched(y)) rows.push_back(y);
  }
  return rows;
}

// A row is touched from the moment a cell of it is reached for writing until
// the screen is untouched; a new screen, a fill and a scroll touch every row
// and start a new generation.
TEST(TextScreenTest, RowsAreTouchedByWhatWritesThem) {
  TextScreen screen(5);
  EXPECT_EQ(touchedrows(screen), (std::vector<int>{1, 2, 3, 4, 5}));
  screen.untouch();
  EXPECT_TRUE(touchedrows(screen).empty());
  const TextScreen& shown = screen;
  EXPECT_EQ(shown.at(3, 2).glyph, ' ');
  EXPECT_TRUE(touchedrows(screen).empty()) << "reading touches nothing";
  screen.at(80, 4).glyph = 'x';
  EXPECT_EQ(touchedrows(screen), (std::vector<int>{4}));

  const uint64_t generation = screen.generation();
  screen.untouch();
  screen.fill(Cell{});
  EXPECT_EQ(touchedrows(screen).size(), 5u);
  EXPECT_NE(screen.generation(), generation);
  const uint64_t filled = screen.generation();
  screen.untouch();
  screen.scrollup(Cell{});
  EXPECT_EQ(touchedrows(screen).size(), 5u);
  EXPECT_NE(screen.generation(), filled);
  EXPECT_NE(TextScreen(5).generation(), screen.generation());
}

}  // namespace
}  // namespace kvstage
