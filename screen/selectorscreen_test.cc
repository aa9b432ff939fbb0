#include "screen/selectorscreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/scriptedterminal.h"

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

  struct Piece {
    std::string text;
    int colour;
  };
  const struct {
    int row;  // from maxbottom
    std::vector<Piece> pieces;
  } lines[] = {
      {1, {{"1 to 9, del: ", 5}, {"Use to enter level number.", 3}}},
      {2,
       {{"? (shift+/): ", 5},
        {"Randomly select a level out of those which are marked with R.", 3}}},
      {3, {{"R: ", 5}, {"Mark/unmark the highlighted level with R .", 3}}},
      {4,
       {{"Up, Down: ", 5},
        {"Browse.  ", 3},
        {"Left, Right, PgUp, PgDn, Home, End: ", 5},
        {"Jump.  ", 3},
        {"/: ", 5},
        {"Find.", 3}}},
      {5,
       {{"Enter: ", 5},
        {"Play the highlighted level.  ", 3},
        {"Esc: ", 5},
        {"Leave without playing.", 3}}},
  };
  EXPECT_EQ(text(1, maxbottom, 5), "KEYS:");
  EXPECT_EQ(colour(1, maxbottom), 14);
  for (const auto& line : lines) {
    const int y = maxbottom + line.row;
    int x = 1;
    for (const Piece& piece : line.pieces) {
      const int width = static_cast<int>(piece.text.size());
      EXPECT_EQ(text(x, y, width), piece.text);
      for (int i = 0; i < width; ++i) {
        if (piece.text[static_cast<size_t>(i)] != ' ') {
          ASSERT_EQ(colour(x + i, y), piece.colour) << piece.text << " at " << x + i;
        }
      }
      x += width;
    }
    EXPECT_LE(x - 1, 79) << "the line never reaches the last column, so it cannot wrap";
    EXPECT_EQ(text(x, y, 81 - x), std::string(static_cast<size_t>(81 - x), ' '));
  }
  EXPECT_EQ(text(1, 1, 24), "Krivolan Stage Selection") << "nothing scrolled the banner away";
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

TEST_P(SelectorScreenTest, EmptyListSaysSoAndSelectsNothing) {
  showfiles(con, nullptr, 0);
  const std::string line = "No level files (*.dat) in this directory.";
  EXPECT_EQ(text(1, 4, 41), line);
  EXPECT_EQ(text(42, 4, 18), std::string(18, ' '));
  EXPECT_EQ(con.screen().at(60, 4).glyph, 0xB3) << "the line passes two separators, not the third";
  for (int x = 1; x <= static_cast<int>(line.size()); ++x) ASSERT_EQ(colour(x, 4), 7) << x;
  EXPECT_EQ(text(50, maxbottom, 19), "Selected Level:   0");
  EXPECT_EQ(con.screen().rowtext(3), std::string(80, ' '));
  if (rows() > 11) {
    EXPECT_EQ(con.screen().at(20, 5).glyph, 0xB3) << "the separators below the line stay";
  }
}

// Entry text as drawn: number, name, mark.
std::string entrytext(const level* l) {
  char entry[32];
  std::snprintf(entry, sizeof entry, "%3d %12s %c", l->num, l->name, (l->onrand * 50 + 32) & 0xFF);
  return entry;
}

TEST_P(SelectorScreenTest, AtMostAFullGridDrawsNoPageLine) {
  for (const int count : {1, gridcapacity() - 1, gridcapacity()}) {
    const test::List levels = test::numberedlist(count);
    showfiles(con, levels.get(), count);
    EXPECT_EQ(con.screen().rowtext(3), std::string(80, ' ')) << count << " levels";
  }
}

TEST_P(SelectorScreenTest, EachPageInTheCellsOfTheFirst) {
  const int capacity = gridcapacity();
  const int count = 2 * capacity + 3;
  const test::List levels = test::numberedlist(count);
  numtolevel(capacity + 2, levels.get())->onrand = 1;
  const TextScreen blank = con.screen();
  struct Step {
    int page;
    int hi;
  };
  // Forward through the pages and back again: a page never shows what an
  // earlier one left behind.
  for (const Step step : {Step{0, 0}, Step{1, capacity + 2}, Step{2, 2 * capacity + 3}, Step{1, 0},
                          Step{2, 0}, Step{0, 5}}) {
    showfiles(con, levels.get(), step.hi, step.page);
    const int first = step.page * capacity + 1;
    const int last = std::min(count, first + capacity - 1);
    char pageline[64];
    std::snprintf(pageline, sizeof pageline, "Levels %d-%d of %d", first, last, count);
    EXPECT_EQ(text(50, 3, 31), std::string(pageline) + std::string(31 - strlen(pageline), ' '))
        << "page " << step.page;
    EXPECT_EQ(text(1, 3, 49), std::string(49, ' '));
    for (int x = 50; x < 50 + static_cast<int>(strlen(pageline)); ++x) ASSERT_EQ(colour(x, 3), 7);
    for (int k = 0; k < capacity; ++k) {
      const int n = first + k;
      const std::string want =
          n <= last ? entrytext(numtolevel(n, levels.get())) : std::string(18, ' ');
      ASSERT_EQ(text(entryx(k + 1), entryy(k + 1), 18), want)
          << "page " << step.page << " cell " << k;
      if (n <= last) {
        ASSERT_EQ(colour(entryx(k + 1), entryy(k + 1)), n == step.hi ? 10 : 7) << n;
      }
    }
    for (int y = 4; y <= maxbottom - 1; ++y) {
      for (const int x : {20, 40, 60}) {
        ASSERT_EQ(con.screen().at(x, y), blank.at(x, y)) << "separator cell " << x << "," << y;
      }
    }
    char field[32];
    std::snprintf(field, sizeof field, "Selected Level: %3d", step.hi);
    EXPECT_EQ(text(50, maxbottom, 19), field);
  }
}

TEST(GridTest, PagesAndTheEntryUnderACell) {
  const struct {
    int rows;
    int capacity;
    int maxnum;
    int num;          // a level
    int page;         // the page holding it
    int first, last;  // of that page
  } cases[] = {
      {24, 56, 60, 1, 0, 1, 56},
      {24, 56, 60, 56, 0, 1, 56},
      {24, 56, 60, 57, 1, 57, 60},
      {24, 56, 60, 60, 1, 57, 60},
      {25, 60, 60, 60, 0, 1, 60},
      {25, 60, 61, 61, 1, 61, 61},
      {43, 132, 300, 133, 1, 133, 264},
      {43, 132, 300, 300, 2, 265, 300},
      {50, 160, 300, 160, 0, 1, 160},
      {50, 160, 300, 161, 1, 161, 300},
      {50, 160, 32767, 32767, 204, 32641, 32767},
  };
  for (const auto& c : cases) {
    const Grid grid{c.rows - 10};
    EXPECT_EQ(grid.capacity(), c.capacity);
    EXPECT_EQ(grid.pageof(c.num), c.page) << c.rows << " rows, level " << c.num;
    EXPECT_EQ(grid.first(c.page), c.first) << c.rows << " rows, level " << c.num;
    EXPECT_EQ(grid.last(c.page, c.maxnum), c.last) << c.rows << " rows, level " << c.num;
    EXPECT_EQ(grid.pageof(0), 0);
    // Every cell of the level's entry, and the cells just beside it.
    const int k = c.num - c.first;
    const int x = k / grid.percolumn * 20 + 1;
    const int y = 4 + k % grid.percolumn;
    for (int dx = 0; dx < 18; ++dx) {
      ASSERT_EQ(grid.levelat(x + dx, y, c.page, c.maxnum), c.num) << c.rows << " rows " << dx;
    }
    EXPECT_EQ(grid.levelat(x + 18, y, c.page, c.maxnum), 0) << "the blank before the separator";
    EXPECT_EQ(grid.levelat(x + 19, y, c.page, c.maxnum), 0) << "the separator";
    EXPECT_NE(grid.levelat(x, y, c.page + 1, c.maxnum), c.num) << "another page";
    EXPECT_EQ(grid.levelat(x, 3, c.page, c.maxnum), 0) << "the row above the grid";
    EXPECT_EQ(grid.levelat(x, 4 + grid.percolumn, c.page, c.maxnum), 0) << "below the grid";
  }
  const Grid grid{14};
  EXPECT_EQ(grid.levelat(1, 4, 1, 60), 57);
  EXPECT_EQ(grid.levelat(1, 8, 1, 60), 0) << "a blank cell of the last page";
  EXPECT_EQ(grid.levelat(21, 4, 1, 60), 0);
  EXPECT_EQ(grid.levelat(61, 17, 0, 60), 56);
  EXPECT_EQ(grid.levelat(80, 17, 0, 60), 0);
  EXPECT_EQ(grid.levelat(0, 4, 0, 60), 0);
  EXPECT_EQ(grid.levelat(1, 4, 0, 0), 0) << "no levels";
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

// The find line on row 3's left half, over the page line's row; the text in
// glyphs, a UTF-8 character each.
TEST_P(SelectorScreenTest, FindLine) {
  const test::List levels = test::numberedlist(gridcapacity() + 1);  // a page line on row 3
  const struct {
    const char* what;
    FindView find;
    std::string shown;  // columns 1 to 48 of row 3
    int textcolour;
    int cursor;  // its column on row 3
  } cases[] = {
      {"empty", {true, "", true}, "Find: ", 7, 7},
      {"a text", {true, "lvl137", true}, "Find: lvl137", 7, 13},
      {"no match", {true, "lvlx", false}, "Find: lvlx", 12, 11},
      {"a UTF-8 letter with a glyph", {true, "caf\xc3\xa9", true}, "Find: caf\x82", 7, 11},
      {"a character without one", {true, "\xe6\x97\xa5x", true}, "Find: ?x", 7, 9},
      {"a byte of no UTF-8 character", {true, "a\x90z", true}, "Find: a\x90z", 7, 10},
      {"the end of a long text",
       {true, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ", true},
       "Find: 56789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ",
       7,
       48},
  };
  for (const auto& c : cases) {
    // A longer text first: a shorter one leaves nothing of it behind.
    showfiles(con, levels.get(), 3);
    showfindline(con, FindView{true, std::string(60, 'w'), true});
    showfiles(con, levels.get(), 3);
    const std::string pageline = text(49, 3, 32);
    ASSERT_NE(pageline.find("Levels 1-"), std::string::npos);
    showfindline(con, c.find);
    const std::string want = c.shown + std::string(48 - c.shown.size(), ' ');
    EXPECT_EQ(text(1, 3, 48), want) << c.what;
    for (int x = 1; x <= 6; ++x) EXPECT_EQ(colour(x, 3), 14) << c.what << " at " << x;
    for (int x = 7; x < 7 + static_cast<int>(c.shown.size()) - 6; ++x) {
      EXPECT_EQ(colour(x, 3), c.textcolour) << c.what << " at " << x;
    }
    EXPECT_EQ(text(49, 3, 32), pageline) << c.what << ": the page line stays";
    EXPECT_EQ(con.screen().cursorx, c.cursor) << c.what;
    EXPECT_EQ(con.screen().cursory, 3) << c.what;
    EXPECT_TRUE(con.screen().cursorvisible) << c.what;
  }
  // Closed: the row's left half is blank again, the cursor after the field.
  showfiles(con, levels.get(), 3);
  showfindline(con, FindView{false, "ignored", true});
  EXPECT_EQ(text(1, 3, 48), std::string(48, ' '));
  for (int x = 1; x <= 48; ++x) EXPECT_EQ(colour(x, 3), 7);
  EXPECT_EQ(con.screen().cursorx, 69);
  EXPECT_EQ(con.screen().cursory, maxbottom);
  EXPECT_TRUE(con.screen().cursorvisible);
}

}  // namespace
}  // namespace kvstage
