// Terminals wider than 99 columns: the grid takes as many 20-column grid
// columns as the width holds, pages hold as many more levels, Left, Right
// and the mouse reach every column, and a resize lays the grid out again
// for the new width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

// The keys as xterm's terminal description gives them (keypad transmit mode).
constexpr std::string_view kLeft = "\x1bOD";
constexpr std::string_view kRight = "\x1bOC";
constexpr std::string_view kEnd = "\x1bOF";
constexpr char kVline[] = "\u2502";

// The grid shows the page from level `first` in the cells of `l`, the cells
// after the last level blank; separators between the grid columns, none
// after the last one, nothing right of the grid.
void expectgrid(const Session& s, const Layout& l, const std::vector<std::string>& names,
                int first) {
  const int count = static_cast<int>(names.size());
  for (int k = 0; k < l.capacity; ++k) {
    const int num = first + k;
    const std::string want =
        num <= count ? entry(num, names[static_cast<size_t>(num - 1)]) : std::string(18, ' ');
    ASSERT_EQ(s.text(l.column(k), l.row(k), 18), want) << "cell " << k << "\n" << s.screendump();
  }
  for (int col = 20; col <= s.cols(); col += 20) {
    const bool between = col < l.columns * 20;
    for (int r = 1; r <= l.height; ++r) {
      const bool line = between && r >= 4 && r <= l.maxbottom - 2;
      ASSERT_EQ(s.cell(col, r).text == kVline, line)
          << "separator at (" << col << ", " << r << ")\n"
          << s.screendump();
    }
  }
  for (int r = 1; r <= l.height; ++r) {
    const int right = l.columns * 20;
    ASSERT_EQ(s.text(right, r, s.cols() - right + 1), std::string(s.cols() - right + 1, ' '))
        << "right of the grid, row " << r << "\n"
        << s.screendump();
  }
}

// Level num in the bar on its page, the field and the page line saying so.
bool shows(Session& s, const Layout& l, int num, int count) {
  const int first = (num - 1) / l.capacity * l.capacity + 1;
  const std::string line = levels(first, std::min(count, first + l.capacity - 1), count);
  if (!waitfield(s, l, num) || !s.waitfor([&] { return pageline(s) == line; })) return false;
  const auto [x, y] = l.place(num);
  return s.cell(x, y).reverse && s.cell(x + 18, y).reverse && !s.cell(x + 19, y).reverse;
}

struct WideCase {
  int rows, cols;
  int columns;  // of the grid
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.rows << "x" << c.cols; }

class WideGrid : public testing::TestWithParam<WideCase> {};

// Five grid columns at 100, eight at 160, each page as many levels more; the
// banner, the key help, the field and the page line where they stand at 80
// columns, cell for cell.
TEST_P(WideGrid, TakesEveryGridColumnTheWidthHolds) {
  const WideCase c = GetParam();
  const Layout l(c.rows, c.cols);
  ASSERT_EQ(l.columns, c.columns);
  const int count = l.capacity + 10;
  GameDir dir(GameDir::numbered(count));
  const auto names = dir.order();
  Session narrow(selector(dir, c.rows, 80));
  Session s(selector(dir, c.rows, c.cols));
  ASSERT_TRUE(waitready(narrow, Layout(c.rows))) << narrow.screendump();
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  EXPECT_EQ(pageline(s), levels(1, l.capacity, count)) << s.screendump();
  expectgrid(s, l, names, 1);
  for (const int r : {1, 2, 3}) {
    EXPECT_EQ(s.text(1, r, 49), narrow.text(1, r, 49)) << "row " << r << "\n" << s.screendump();
  }
  for (int r = l.maxbottom - 1; r <= l.height; ++r) {
    EXPECT_EQ(s.row(r), narrow.row(r)) << "row " << r << "\n" << s.screendump();
  }
  leavewithesc(narrow);

  // The last page: ten levels in the cells of the first ten.
  s.send(kEnd);
  ASSERT_TRUE(shows(s, l, count, count)) << s.screendump();
  expectgrid(s, l, names, l.capacity + 1);
  leavewithesc(s);
}

INSTANTIATE_TEST_SUITE_P(Widths, WideGrid,
                         testing::Values(WideCase{24, 100, 5}, WideCase{50, 160, 8},
                                         WideCase{30, 139, 6}),
                         [](const auto& p) {
                           return std::to_string(p.param.rows) + "x" + std::to_string(p.param.cols);
                         });

// At 160 columns Right walks through all eight grid columns and on to the
// next page, Left back; a click selects in the far column, and the blank
// column after it is no entry's.
TEST(WideGrid, LeftRightAndTheMouseReachTheFarColumn) {
  const Layout l(50, 160);
  ASSERT_EQ(l.capacity, 320);
  GameDir dir(GameDir::numbered(400));
  Session s(selector(dir, 50, 160));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("5");
  ASSERT_TRUE(shows(s, l, 5, 400)) << s.screendump();
  for (int column = 1; column < 8; ++column) {
    s.send(kRight);
    ASSERT_TRUE(shows(s, l, 5 + column * 40, 400)) << column << "\n" << s.screendump();
  }
  EXPECT_EQ(l.place(285), std::make_pair(141, 8));
  s.settle(Millis{50});
  s.mark();
  s.send(kRight);
  ASSERT_TRUE(shows(s, l, 325, 400)) << s.screendump();
  s.settle(Millis{50});
  std::printf("a page change at 160x50, 320 levels to 80: %zu bytes\n", s.bytessincemark());
  EXPECT_EQ(l.place(325), std::make_pair(1, 8));
  s.send(kLeft);
  ASSERT_TRUE(shows(s, l, 285, 400)) << s.screendump();

  s.send(keys::sgrpress(0, 150, 20) + keys::sgrrelease(0, 150, 20));
  ASSERT_TRUE(shows(s, l, 297, 400)) << s.screendump();
  EXPECT_EQ(l.place(297), std::make_pair(141, 20));
  // Column 160, right of the last entry, and a separator select nothing.
  s.send(keys::sgrpress(0, 160, 30) + keys::sgrrelease(0, 160, 30));
  s.send(keys::sgrpress(0, 120, 30) + keys::sgrrelease(0, 120, 30));
  s.settle(Millis{100});
  ASSERT_TRUE(shows(s, l, 297, 400)) << s.screendump();
  leavewithesc(s);
}

// From 160 columns to 100, to 80 and back: the grid is laid out again for
// each width with the selection kept in the bar, on its page, black to the
// terminal's edge.
TEST(WideGrid, ResizeBetweenWidthsKeepsTheSelection) {
  GameDir dir(GameDir::numbered(400));
  const auto names = dir.order();
  Session s(selector(dir, 50, 160));
  ASSERT_TRUE(waitready(s, Layout(50, 160))) << s.screendump();
  s.send("297");
  ASSERT_TRUE(shows(s, Layout(50, 160), 297, 400)) << s.screendump();
  const struct {
    int cols;
    int first;  // of the page that holds 297
    std::pair<int, int> place;
  } steps[] = {{100, 201, {41, 20}},
               {80, 161, {61, 20}},
               {99, 161, {61, 20}},
               {160, 1, {141, 20}},
               {120, 241, {21, 20}}};
  for (const auto& step : steps) {
    s.resize(50, step.cols);
    const Layout l(50, step.cols);
    ASSERT_TRUE(s.waitfor([&] { return s.cols() == step.cols; }));
    ASSERT_TRUE(shows(s, l, 297, 400)) << step.cols << " columns\n" << s.screendump();
    EXPECT_EQ(l.place(297), step.place) << step.cols;
    expectgrid(s, l, names, step.first);
    EXPECT_EQ(s.row(50), kLastHelpLine);
    // What a terminal grows by, and a row's end, are painted again.
    expectblackbackground(s);
  }
  leavewithesc(s);
}

}  // namespace
}  // namespace kvstage::e2e
