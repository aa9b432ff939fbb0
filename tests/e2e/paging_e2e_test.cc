// More levels than the grid holds: pages of the grid, the keys that jump
// through them, Ctrl-L, and the bytes a page change costs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

// The keys as xterm's terminal description gives them (keypad transmit mode).
namespace jump {
constexpr std::string_view left = "\x1bOD";
constexpr std::string_view right = "\x1bOC";
constexpr std::string_view home = "\x1bOH";
constexpr std::string_view end = "\x1bOF";
constexpr std::string_view pgup = "\x1b[5~";
constexpr std::string_view pgdn = "\x1b[6~";
constexpr std::string_view del = "\x1b[3~";
constexpr std::string_view ctrll = "\x0c";
}  // namespace jump

bool sameink(const Cell& a, const Cell& b) {
  return a.defaultfg == b.defaultfg && a.fgindex == b.fgindex && a.red == b.red &&
         a.green == b.green && a.blue == b.blue;
}

// The grid shows levels first to last in the cells of the first page, level
// hi highlighted, the cells after the last blank and the separators whole.
void expectpage(const Session& s, const Layout& l, const std::vector<std::string>& names, int first,
                int last, int hi) {
  for (int k = 0; k < l.capacity; ++k) {
    const int num = first + k;
    const int x = l.column(k);
    const int y = l.row(k);
    if (num > last) {
      ASSERT_EQ(s.text(x, y, 18), std::string(18, ' ')) << "cell " << k << "\n" << s.screendump();
      continue;
    }
    ASSERT_EQ(s.text(x, y, 18), entry(num, names[static_cast<size_t>(num - 1)]))
        << "cell " << k << "\n"
        << s.screendump();
    const Cell digit = s.cell(x + 2, y);
    ASSERT_EQ(!digit.defaultfg && digit.fgindex == kLightGreen, num == hi) << "level " << num;
  }
  for (const int col : {20, 40, 60}) {
    for (int r = 4; r <= l.maxbottom - 2; ++r) {
      ASSERT_EQ(s.cell(col, r).text, "│") << "separator at (" << col << ", " << r << ")";
    }
  }
}

// The field shows num and row 3 the page.
bool waitpage(Session& s, const Layout& l, int num, const std::string& line) {
  return waitfield(s, l, num) && s.waitfor([&] { return pageline(s) == line; });
}

TEST(Paging, SixtyLevelsOnA24RowTerminal) {
  const Layout l(24);
  ASSERT_EQ(l.capacity, 56);
  GameDir dir(GameDir::numbered(60));
  const auto names = dir.order();
  Session s(selector(dir, 24));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  EXPECT_EQ(pageline(s), levels(1, 56, 60)) << s.screendump();
  EXPECT_EQ(s.text(1, 3, 49), std::string(49, ' '));
  EXPECT_TRUE(sameink(s.cell(50, 3), s.cell(l.column(0) + 2, l.row(0))))
      << "the page line is in the colour of an entry";
  expectpage(s, l, names, 1, 56, 0);

  // Levels 57 to 60, never seen before, in the cells of 1 to 4.
  s.send("5");
  ASSERT_TRUE(waitfield(s, l, 5));
  s.settle(Millis{50});
  s.mark();
  s.send("8");
  ASSERT_TRUE(waitpage(s, l, 58, levels(57, 60, 60))) << s.screendump();
  s.settle(Millis{50});
  std::printf("a page change, 56 levels to 4: %zu bytes\n", s.bytessincemark());
  expectpage(s, l, names, 57, 60, 58);

  s.mark();
  s.send(keys::down);
  ASSERT_TRUE(waitfield(s, l, 59));
  s.settle(Millis{50});
  std::printf("a Down within the last page: %zu bytes\n", s.bytessincemark());

  // Backspace takes the 9 back: level 5, on the first page again.
  s.mark();
  s.send(keys::backspace);
  ASSERT_TRUE(waitpage(s, l, 5, levels(1, 56, 60))) << s.screendump();
  s.settle(Millis{50});
  std::printf("a page change, 4 levels to 56: %zu bytes\n", s.bytessincemark());
  expectpage(s, l, names, 1, 56, 5);
  leavewithesc(s);
}

// The bytes of one Down from level `from` on a 24-row terminal, names all of
// one length.
size_t downbytes(int count, int from) {
  const Layout l(24);
  GameDir dir(GameDir::numbered(count));
  Session s(selector(dir, 24));
  EXPECT_TRUE(waitready(s, l)) << s.screendump();
  s.send(std::to_string(from));
  EXPECT_TRUE(waitfield(s, l, from)) << s.screendump();
  s.settle(Millis{50});
  s.mark();
  s.send(keys::down);
  EXPECT_TRUE(waitfield(s, l, from + 1)) << s.screendump();
  s.settle(Millis{50});
  const size_t bytes = s.bytessincemark();
  s.send(keys::esc);
  EXPECT_TRUE(s.waitexit().has_value());
  return bytes;
}

// Pages cost a Down nothing: the page line is sent only when it changes.
TEST(Paging, ADownWithinAPageSendsWhatItSendsWithoutPages) {
  for (const int from : {5, 30}) {
    const size_t single = downbytes(56, from);
    const size_t paged = downbytes(60, from);
    std::printf("a Down from %d: %zu bytes with 56 levels, %zu with 60 on two pages\n", from,
                single, paged);
    EXPECT_LE(paged, single) << "from " << from;
  }
}

struct Step {
  std::string_view keys;
  int field;
  int first, last;  // of the page shown afterwards
};

TEST(Paging, ThreeHundredLevelsOnA50RowTerminalWithTheJumpKeys) {
  const Layout l(50);  // 40 levels a grid column, 160 a page
  GameDir dir(GameDir::numbered(300));
  const auto names = dir.order();
  Session s(selector(dir, 50));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  EXPECT_EQ(pageline(s), levels(1, 160, 300));
  const Step steps[] = {
      {jump::pgdn, 1, 1, 160},  // nothing selected: the first level of the page shown
      {jump::pgdn, 161, 161, 300},
      {jump::pgdn, 300, 161, 300},  // held at the last level
      {jump::left, 260, 161, 300},
      {jump::right, 300, 161, 300},
      {jump::home, 1, 1, 160},
      {jump::left, 1, 1, 160},  // held at the first level
      {jump::end, 300, 161, 300},
      {jump::pgup, 140, 1, 160},
      {jump::right, 180, 161, 300},
      {"?", 0, 161, 300},  // nothing marked: no selection, the page stays
      {jump::left, 161, 161, 300},
      {jump::del, 16, 1, 160},
      {jump::del, 1, 1, 160},
      {jump::del, 0, 1, 160},
      {"2", 2, 1, 160},
      {"0", 20, 1, 160},
      {"0", 200, 161, 300},
      {keys::backspace, 20, 1, 160},
      {jump::pgup, 1, 1, 160},
  };
  for (const Step& step : steps) {
    s.send(step.keys);
    ASSERT_TRUE(waitpage(s, l, step.field, levels(step.first, step.last, 300)))
        << "after " << testing::PrintToString(std::string(step.keys)) << "\n"
        << s.screendump();
    expectpage(s, l, names, step.first, step.last, step.field);
  }
  leavewithesc(s);
}

// Up to a full grid nothing speaks of pages, whatever the keys.
TEST(Paging, AFullGridHasNoPages) {
  for (const int rows : {24, 50}) {
    const Layout l(rows);
    GameDir dir(GameDir::numbered(l.capacity));
    const auto names = dir.order();
    Session s(selector(dir, rows));
    ASSERT_TRUE(waitready(s, l)) << s.screendump();
    // Every grid row cell for cell: four entries between the separators.
    for (int r = 4; r <= l.maxbottom - 2; ++r) {
      std::string want;
      for (int c = 0; c < 4; ++c) {
        const int k = c * l.percolumn + (r - 4);
        if (c > 0) want += " │";
        want += entry(k + 1, names[static_cast<size_t>(k)]);
      }
      want.erase(want.find_last_not_of(' ') + 1);
      ASSERT_EQ(s.row(r), want) << s.screendump();
    }
    const Step steps[] = {{jump::end, l.capacity, 0, 0},   {jump::pgdn, l.capacity, 0, 0},
                          {jump::right, l.capacity, 0, 0}, {jump::home, 1, 0, 0},
                          {jump::pgup, 1, 0, 0},           {jump::right, l.percolumn + 1, 0, 0}};
    for (const Step& step : steps) {
      s.send(step.keys);
      ASSERT_TRUE(waitfield(s, l, step.field)) << rows << " rows\n" << s.screendump();
      ASSERT_EQ(s.row(3), "") << rows << " rows\n" << s.screendump();
      expectpage(s, l, names, 1, l.capacity, step.field);
    }
    leavewithesc(s);
  }
}

// A click reaches the levels of the page shown, and only those.
TEST(Paging, AClickSelectsOnThePageShown) {
  const Layout l(24);
  GameDir dir(GameDir::numbered(60));
  const auto names = dir.order();
  Session s(selector(dir, 24));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  const auto click = [&](int col, int row) {
    s.send(keys::sgrpress(0, col, row) + keys::sgrrelease(0, col, row));
  };
  s.send("5");
  s.send("9");
  ASSERT_TRUE(waitpage(s, l, 59, levels(57, 60, 60))) << s.screendump();
  click(l.column(0) + 5, l.row(0));
  ASSERT_TRUE(waitfield(s, l, 57)) << s.screendump();
  click(l.column(4), l.row(4));    // blank on this page: level 5 on the first
  click(l.column(20), l.row(20));  // blank: level 21 on the first
  click(50, 3);                    // the page line
  click(l.column(3) + 17, l.row(3));
  ASSERT_TRUE(waitfield(s, l, 60)) << s.screendump();
  EXPECT_EQ(pageline(s), levels(57, 60, 60));
  expectpage(s, l, names, 57, 60, 60);
  s.send(jump::home);
  ASSERT_TRUE(waitpage(s, l, 1, levels(1, 56, 60))) << s.screendump();
  click(l.column(4), l.row(4));
  ASSERT_TRUE(waitfield(s, l, 5)) << s.screendump();
  leavewithesc(s);
}

// Another program wrote over the screen; Ctrl-L brings the whole screen back.
TEST(Paging, CtrlLRepaintsWhatAnotherProgramWroteOver) {
  const Layout l(24);
  GameDir dir(GameDir::numbered(60));
  Session s(selector(dir, 24));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("5");
  s.send("8");
  ASSERT_TRUE(waitpage(s, l, 58, levels(57, 60, 60))) << s.screendump();
  s.settle(Millis{50});
  const std::string before = s.screendump();
  std::vector<Cell> inks;
  for (int r = 1; r <= s.rows(); ++r) {
    for (int c = 1; c <= s.cols(); ++c) inks.push_back(s.cell(c, r));
  }
  const auto cursor = s.cursor();

  s.scribble("\x1b[2J\x1b[3;30H\x1b[1;35mGARBAGE\x1b[0m\x1b[12;1Hwritten by another program\r\n");
  ASSERT_TRUE(s.waitfortext(12, "written by another program")) << s.screendump();
  ASSERT_NE(s.screendump(), before);

  s.send(jump::ctrll);
  ASSERT_TRUE(s.waitfor([&] { return s.screendump() == before && s.cursor() == cursor; }))
      << s.screendump();
  size_t i = 0;
  for (int r = 1; r <= s.rows(); ++r) {
    for (int c = 1; c <= s.cols(); ++c, ++i) {
      const Cell now = s.cell(c, r);
      if (now.text == " ") continue;
      ASSERT_TRUE(sameink(now, inks[i])) << "colour at (" << c << ", " << r << ")";
      ASSERT_EQ(now.bold, inks[i].bold) << "bold at (" << c << ", " << r << ")";
      ASSERT_EQ(now.reverse, inks[i].reverse) << "reverse at (" << c << ", " << r << ")";
    }
  }
  EXPECT_FALSE(s.cursorvisible()) << "hidden on the level in the bar";
  // The selection is as it was.
  s.send(keys::down);
  ASSERT_TRUE(waitfield(s, l, 59)) << s.screendump();
  leavewithesc(s);
}

}  // namespace
}  // namespace kvstage::e2e
