#include "screen/selectorscreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/testsupport.h"
#include "screen/console/scriptedterminal.h"

namespace kvstage {
namespace {

class SelectorScreenTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(con.textmode(64));
    maxbottom = static_cast<int16_t>(GetParam() - 5);
    con.clrscr();
    showtitle(con);
  }

  std::string text(int x, int y, int length) const {
    return con.screen().rowtext(y).substr(static_cast<size_t>(x - 1), static_cast<size_t>(length));
  }
  int colour(int x, int y) const { return con.screen().at(x, y).colour; }
  int rows() const { return GetParam(); }
  // Where the entry of level n starts.
  static int entryx(int n) { return (n - 1) / filesincolumn() * 20 + 1; }
  static int entryy(int n) { return 4 + (n - 1) % filesincolumn(); }

  ScriptedTerminal term{GetParam()};
  Console con{term};
};

INSTANTIATE_TEST_SUITE_P(Heights, SelectorScreenTest, testing::Values(50, 43, 25, 24, 11));

TEST_P(SelectorScreenTest, BannerAndKeyHelp) {
  EXPECT_EQ(text(1, 1, 24), "Krivolan Stage Selection");
  EXPECT_EQ(colour(1, 1), 4);
  EXPECT_EQ(colour(1, 2), 4);
  EXPECT_LE(con.screen().rowtext(2).find_last_not_of(' '), 78u) << "the banner fits 79 columns";
  EXPECT_EQ(con.screen().rowtext(3), std::string(80, ' '));

  const struct {
    int row;  // from maxbottom
    std::string key;
    std::string help;
  } lines[] = {
      {1, "1 to 9, del: ", "Use to enter level number."},
      {2, "? (shift+/): ", "Randomly select a level out of those which are marked with R."},
      {3, "R: ", "Mark/unmark the highlighted level with R ."},
      {4, "Up, Down: ", "Browse."},
      {5, "Enter: ", "Play the highlighted level."},
  };
  EXPECT_EQ(text(1, maxbottom, 5), "KEYS:");
  EXPECT_EQ(colour(1, maxbottom), 14);
  for (const auto& line : lines) {
    const int y = maxbottom + line.row;
    const int helpx = static_cast<int>(line.key.size()) + 1;
    EXPECT_EQ(text(1, y, static_cast<int>(line.key.size())), line.key);
    EXPECT_EQ(text(helpx, y, static_cast<int>(line.help.size())), line.help);
    EXPECT_EQ(colour(1, y), 5) << line.key;
    EXPECT_EQ(colour(helpx, y), 3) << line.key;
  }
  EXPECT_EQ(maxbottom + 5, rows()) << "the last help line is the last row";
}

TEST_P(SelectorScreenTest, SeparatorsRunFromRow4ToTheRowAboveTheGap) {
  for (const int x : {20, 40, 60}) {
    for (int y = 1; y <= rows(); ++y) {
      const bool line = y >= 4 && y <= maxbottom - 2;
      EXPECT_EQ(con.screen().at(x, y).glyph == 0xB3, line) << x << "," << y;
      if (line) {
        EXPECT_EQ(colour(x, y), 14);
      }
    }
  }
}

TEST_P(SelectorScreenTest, GridFillsColumnsTopToBottomThenLeftToRight) {
  const int capacity = gridcapacity();
  EXPECT_EQ(capacity, (rows() - 10) * 4);
  const test::List levels = test::numberedlist(capacity + 3);
  showfiles(con, levels.get(), 0);
  for (int k = 0; k < capacity; ++k) {
    const int x = entryx(k + 1);
    const int y = entryy(k + 1);
    char entry[32];
    std::snprintf(entry, sizeof entry, "%3d %12s  ", k + 1, numtolevel(k + 1, levels.get())->name);
    ASSERT_EQ(text(x, y, 18), entry) << "entry " << k + 1;
    ASSERT_EQ(colour(x, y), 7);
  }
  char last[8];
  std::snprintf(last, sizeof last, "%3d", capacity);
  EXPECT_EQ(text(61, maxbottom - 2, 3), last) << "the last entry closes the fourth column";
  EXPECT_EQ(con.screen().rowtext(maxbottom - 1), std::string(80, ' '))
      << "levels beyond the capacity are not drawn";
}

TEST_P(SelectorScreenTest, HighlightMarksAndField) {
  const test::List levels = test::numberedlist(4);
  numtolevel(2, levels.get())->onrand = 1;
  numtolevel(3, levels.get())->onrand = 88;  // from a hand-edited stage mark file
  numtolevel(4, levels.get())->onrand = -1;
  showfiles(con, levels.get(), 2);
  EXPECT_EQ(colour(entryx(2), entryy(2)), 10);
  EXPECT_EQ(colour(entryx(2) + 17, entryy(2)), 10);
  EXPECT_EQ(colour(entryx(1), entryy(1)), 7);
  EXPECT_EQ(text(entryx(2) + 17, entryy(2), 1), "R");
  EXPECT_EQ(con.screen().at(entryx(3) + 17, entryy(3)).glyph, (88 * 50 + 32) & 0xFF);
  EXPECT_EQ(con.screen().at(entryx(4) + 17, entryy(4)).glyph, (-1 * 50 + 32) & 0xFF);
  EXPECT_EQ(text(50, maxbottom, 19), "Selected Level:   2");
  EXPECT_EQ(colour(50, maxbottom), 12);
  EXPECT_EQ(con.screen().cursorx, 69);
  EXPECT_EQ(con.screen().cursory, maxbottom);
  EXPECT_TRUE(con.screen().cursorvisible);

  showfiles(con, levels.get(), 3);
  EXPECT_EQ(colour(entryx(2), entryy(2)), 7) << "the old highlight goes back to light grey";
  EXPECT_EQ(colour(entryx(3), entryy(3)), 10);
}

TEST_P(SelectorScreenTest, EmptyListAndNoSelection) {
  showfiles(con, nullptr, 0);
  EXPECT_EQ(text(1, 4, 18), std::string(18, ' '));
  EXPECT_EQ(text(50, maxbottom, 19), "Selected Level:   0");
}

TEST_P(SelectorScreenTest, LongNumbersLeaveNoDigitsBehind) {
  const test::List levels = test::numberedlist(3);
  const struct {
    int hi;
    const char* field;
  } steps[] = {{32767, "Selected Level: 32767"},
               {1234, "Selected Level: 1234 "},
               {7, "Selected Level:   7  "},
               {0, "Selected Level:   0  "}};
  for (const auto& step : steps) {
    showfiles(con, levels.get(), step.hi);
    EXPECT_EQ(text(50, maxbottom, 21), step.field);
    EXPECT_EQ(con.screen().cursorx,
              50 + static_cast<int>(std::string(step.field).find_last_not_of(' ')) + 1);
  }
}

}  // namespace
}  // namespace kvstage
