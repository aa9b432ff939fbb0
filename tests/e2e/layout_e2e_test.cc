// The selector screen as a user sees it on terminals of 50, 43, 25 and 24
// rows: banner, grid, separators, key help and the selected-level field,
// each in its colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

// Every visible cell from `col` for `width` columns has the colour; blanks
// carry no colour of their own on the terminal.
void expectcolour(const Session& s, int col, int row, int width, int index, const char* what) {
  for (int x = col; x < col + width; ++x) {
    const Cell c = s.cell(x, row);
    if (c.text == " ") continue;
    EXPECT_FALSE(c.defaultfg) << what << " at (" << x << ", " << row << ")";
    EXPECT_EQ(c.fgindex, index) << what << " at (" << x << ", " << row << ")";
  }
}

// The bar of the highlighted entry: reverse video over its 19 columns, the
// cursor hidden on its first.
void expectbar(const Session& s, int col, int row) {
  for (int x = col; x < col + 19; ++x) {
    const Cell c = s.cell(x, row);
    EXPECT_TRUE(c.reverse) << "bar at (" << x << ", " << row << ")";
    EXPECT_EQ(c.fgindex, kLightGreen) << "bar at (" << x << ", " << row << ")";
    EXPECT_EQ(c.bgindex, kBlack) << "bar at (" << x << ", " << row << ")";
  }
  EXPECT_FALSE(s.cell(col + 19, row).reverse) << "the separator";
  EXPECT_EQ(s.cursor(), std::make_pair(col, row));
  EXPECT_FALSE(s.cursorvisible());
}

class LayoutAtHeight : public testing::TestWithParam<int> {};

TEST_P(LayoutAtHeight, ShowsEveryPartInPlaceAndColour) {
  const int rows = GetParam();
  const Layout l(rows);
  // One level more than the grid holds.
  GameDir dir(GameDir::numbered(l.capacity + 1));
  const auto names = dir.order();
  Session s(selector(dir, rows));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  EXPECT_TRUE(s.altscreen());

  // Banner: two red lines, then an empty row.
  EXPECT_EQ(s.row(1).rfind("Krivolan Stage Selection", 0), 0u) << s.screendump();
  EXPECT_FALSE(s.row(2).empty());
  EXPECT_LE(s.row(2).size(), 79u);
  expectblackbackground(s);
  expectcolour(s, 1, 1, 80, kRed, "banner");
  expectcolour(s, 1, 2, 80, kRed, "banner");
  // Row 3 says which levels the grid shows.
  const std::string pageline =
      "Levels 1-" + std::to_string(l.capacity) + " of " + std::to_string(l.capacity + 1);
  EXPECT_EQ(s.row(3), std::string(49, ' ') + pageline);
  expectcolour(s, 50, 3, 30, kLightGrey, "the page line");
  EXPECT_EQ(s.row(l.maxbottom - 1), "");

  // The grid fills its columns top to bottom, left to right, in directory
  // order; the level past the capacity is not drawn.
  for (int k = 0; k < l.capacity; ++k) {
    ASSERT_EQ(s.text(l.column(k), l.row(k), 18), entry(k + 1, names[k]))
        << "entry " << k + 1 << "\n"
        << s.screendump();
    expectcolour(s, l.column(k), l.row(k), 18, kLightGrey, "entry");
  }
  EXPECT_EQ(s.screendump().find(names[l.capacity]), std::string::npos);

  // Separators in yellow from row 4 to maxbottom - 2, nowhere else.
  for (int col : {20, 40, 60}) {
    for (int r = 4; r <= l.maxbottom - 2; ++r) {
      EXPECT_EQ(s.cell(col, r).text, "│") << "separator at (" << col << ", " << r << ")";
      expectcolour(s, col, r, 1, kYellow, "separator");
    }
    EXPECT_NE(s.cell(col, 3).text, "│");
    EXPECT_EQ(s.cell(col, l.maxbottom - 1).text, " ");
  }

  // Key help: "KEYS:" in yellow, then five lines of magenta key names and
  // cyan descriptions, the last on the screen's last row.
  EXPECT_EQ(s.text(1, l.maxbottom, 5), "KEYS:");
  expectcolour(s, 1, l.maxbottom, 5, kYellow, "KEYS:");
  struct Piece {
    std::string text;
    int index;
  };
  const std::vector<Piece> help[] = {
      {{"1 to 9, del: ", kMagenta}, {"Use to enter level number.", kCyan}},
      {{"? (shift+/): ", kMagenta},
       {"Randomly select a level out of those which are marked with R.", kCyan}},
      {{"R: ", kMagenta}, {"Mark/unmark the highlighted level with R .", kCyan}},
      {{"Up, Down: ", kMagenta},
       {"Browse.  ", kCyan},
       {"Left, Right, PgUp, PgDn, Home, End: ", kMagenta},
       {"Jump.  ", kCyan},
       {"/: ", kMagenta},
       {"Find.", kCyan}},
      {{"Enter: ", kMagenta},
       {"Play the highlighted level.  ", kCyan},
       {"Esc: ", kMagenta},
       {"Leave without playing.", kCyan}},
  };
  for (int i = 0; i < 5; ++i) {
    const int r = l.maxbottom + 1 + i;
    std::string line;
    for (const Piece& piece : help[i]) {
      const int width = static_cast<int>(piece.text.size());
      expectcolour(s, static_cast<int>(line.size()) + 1, r, width, piece.index, piece.text.c_str());
      line += piece.text;
    }
    EXPECT_EQ(s.row(r), line);
  }
  EXPECT_EQ(l.maxbottom + 5, l.height);

  // The field in light red, the cursor visible just after it.
  expectcolour(s, 50, l.maxbottom, 19, kLightRed, "field");
  EXPECT_EQ(s.cursor(), std::make_pair(69, l.maxbottom));
  EXPECT_TRUE(s.cursorvisible());

  // Down puts level 1 in the light green bar, the cursor hidden on it; a
  // second Down moves the bar on and gives level 1 back its light grey.
  s.send(keys::down);
  ASSERT_TRUE(waitfield(s, l, 1)) << s.screendump();
  expectcolour(s, l.column(0), l.row(0), 18, kLightGreen, "highlight");
  expectbar(s, l.column(0), l.row(0));
  s.send(keys::down);
  ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
  expectcolour(s, l.column(0), l.row(0), 18, kLightGrey, "entry after the highlight left");
  for (int x = 1; x <= 19; ++x) EXPECT_FALSE(s.cell(x, l.row(0)).reverse) << x;
  expectcolour(s, l.column(1), l.row(1), 18, kLightGreen, "highlight");
  expectbar(s, l.column(1), l.row(1));

  // The last entry of the grid, then the level beyond it: on a page of its
  // own, in the first entry's cells, the other cells blank.
  s.send(keys::backspace);
  ASSERT_TRUE(waitfield(s, l, 0));
  s.send(std::to_string(l.capacity));
  ASSERT_TRUE(waitfield(s, l, l.capacity)) << s.screendump();
  expectcolour(s, l.column(l.capacity - 1), l.row(l.capacity - 1), 18, kLightGreen, "highlight");
  s.send(keys::down);
  ASSERT_TRUE(waitfield(s, l, l.capacity + 1)) << s.screendump();
  const std::string last = std::to_string(l.capacity + 1);
  EXPECT_EQ(s.row(3), std::string(49, ' ') + "Level " + last + " of " + last);
  EXPECT_EQ(s.text(1, 4, 18), entry(l.capacity + 1, names[l.capacity])) << s.screendump();
  expectcolour(s, 1, 4, 18, kLightGreen, "highlight");
  for (int k = 1; k < l.capacity; ++k) {
    ASSERT_EQ(s.text(l.column(k), l.row(k), 18), std::string(18, ' ')) << "cell " << k;
  }
  for (int col : {20, 40, 60}) {
    for (int r = 4; r <= l.maxbottom - 2; ++r) {
      ASSERT_EQ(s.cell(col, r).text, "│") << "separator at (" << col << ", " << r << ")";
    }
  }
  expectblackbackground(s);

  leavewithesc(s);
}

INSTANTIATE_TEST_SUITE_P(Rows, LayoutAtHeight, testing::Values(50, 43, 25, 24, 60, 30, 11),
                         [](const auto& p) { return std::to_string(p.param) + "rows"; });

}  // namespace
}  // namespace kvstage::e2e
