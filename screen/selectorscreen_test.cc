/*
 * Draws the selector screen on a Console over a scripted terminal and reads the cells back from
 * the console's own copy of the screen. The fixtures enter the console, clear it and draw the
 * title before a test adds the grid, the find line or a note, since those are drawn over a title
 * already there. Where a frame is drawn over an earlier one or after a resize, a second console
 * that draws the same frame from nothing gives the expected cells. Positions are screen columns
 * and rows from 1, while offsets within an entry or a string start at 0.
 */
#include "screen/selectorscreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/charactertype.h"
#include "tests/support/screentext.h"
#include "tests/support/scriptedterminal.h"
#include "tests/support/wholegrid.h"

namespace kvstage {
namespace {

// The parameter is the terminal's number of rows, at the default width. Members are constructed in
// the order they are declared, so term must stay before con, and layout before maxbottom, which
// reads it.
class SelectorScreenTest : public testing::TestWithParam<int> {
 protected:
  // showtitle writes no blanks over what was there, so the screen is cleared first. The title
  // stays in place for the whole test: the grid is drawn between its separators without clearing.
  void SetUp() override {
    ASSERT_TRUE(con.enter());
    con.clrscr();
    showtitle(con, layout);
  }
  // The layout showing page `page`.
  Layout onpage(int page) const {
    // The fixture's layout is const and stands at page 0, so the page is changed in a copy.
    Layout l = layout;
    l.page = page;
    return l;
  }

  // rowtext takes the row before the column, the other way round from this helper and from at().
  std::string text(int x, int y, int length) const { return rowtext(con.screen(), y, x, length); }
  int colour(int x, int y) const { return con.screen().at(x, y).colour; }
  int rows() const { return GetParam(); }
  // Where the entry of level n starts.
  int entryx(int n) const { return (n - 1) / layout.grid.percolumn * 20 + 1; }
  // Both helpers count down a grid column before going right. With 14 entries a column, level 15
  // is at column 14 / 14 * 20 + 1 = 21, row 4 + 14 % 14 = 4. They hold for the first page; for a
  // later one, pass the place in the page from 1, not the level's number.
  int entryy(int n) const { return 4 + (n - 1) % layout.grid.percolumn; }

  ScriptedTerminal term{GetParam()};
  Console con{term};
  const Layout layout = screenlayout(GetParam());
  const int maxbottom = layout.maxbottom;
};

// 11 rows is the edge case: the grid is then the single row 4, with four entries in all.
// Expectations below that need a second grid row have to leave it out.
INSTANTIATE_TEST_SUITE_P(Heights, SelectorScreenTest, testing::Values(50, 43, 25, 24, 11));

TEST_P(SelectorScreenTest, BannerAndKeyHelp) {
  EXPECT_EQ(text(1, 1, 24), "Krivolan Stage Selection");
  EXPECT_EQ(colour(1, 1), 4);
  EXPECT_EQ(colour(1, 2), 4);
  // find_last_not_of counts from 0, so 78 is column 79. The last column stays free, as a glyph
  // there could wrap the line.
  EXPECT_LE(rowtext(con.screen(), 2).find_last_not_of(' '), 78u) << "the banner fits 79 columns";
  EXPECT_EQ(rowtext(con.screen(), 3), std::string(80, ' '));

  struct Piece {
    std::string text;
    int colour;
  };
  const struct {
    int row;  // from maxbottom
    // Written out here rather than taken from the drawing code, so that a change of wording or
    // colour there shows up as a failure.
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
    // x walks along the line by the width of each piece, so a piece that is too long or too short
    // also puts the ones after it out of place.
    int x = 1;
    for (const Piece& piece : line.pieces) {
      const int width = static_cast<int>(piece.text.size());
      EXPECT_EQ(text(x, y, width), piece.text);
      for (int i = 0; i < width; ++i) {
        // Blanks are left out of the colour check, since no colour can be seen in them.
        if (piece.text[static_cast<size_t>(i)] != ' ') {
          ASSERT_EQ(colour(x + i, y), piece.colour) << piece.text << " at " << x + i;
        }
      }
      x += width;
    }
    EXPECT_LE(x - 1, 79) << "the line never reaches the last column, so it cannot wrap";
    // From x to column 80 there are 81 - x cells, and they must be blank.
    EXPECT_EQ(text(x, y, 81 - x), std::string(static_cast<size_t>(81 - x), ' '));
  }
  // The help is drawn after the banner and down to the last row, so a line feed too many there
  // would push row 1 off the screen.
  EXPECT_EQ(text(1, 1, 24), "Krivolan Stage Selection") << "nothing scrolled the banner away";
  EXPECT_EQ(maxbottom + 5, rows()) << "the last help line is the last row";
}

// Once a level here was played, R's line goes on with N, which finds the
// next one not played; the rest of the title is as it was.
TEST_P(SelectorScreenTest, KeyHelpNamesNextOnlyOncePlayed) {
  // The row of R's line, the third below the "KEYS:" line.
  const int y = maxbottom + 3;
  const std::string before = rowtext(con.screen(), y);
  EXPECT_EQ(before.find("N:"), std::string::npos);
  std::vector<std::string> rows;
  // GetParam() is used because this local rows hides the fixture's rows(). The copy is taken
  // before the screen is cleared, for the comparison at the end.
  for (int r = 1; r <= GetParam(); ++r) rows.push_back(rowtext(con.screen(), r));
  con.clrscr();
  showtitle(con, layout, true);
  // R's line takes columns 1 to 45 and two blanks follow, so "N: " starts in column 48 and its
  // text in column 51. That text has 22 characters and ends in column 72.
  EXPECT_EQ(text(1, y, 72),
            "R: Mark/unmark the highlighted level with R .  N: Next level not played.");
  EXPECT_EQ(colour(48, y), 5);
  EXPECT_EQ(colour(51, y), 3);
  EXPECT_EQ(text(73, y, 8), std::string(8, ' ')) << "the line ends short of the last column";
  for (int r = 1; r <= GetParam(); ++r) {
    if (r != y) {
      EXPECT_EQ(rowtext(con.screen(), r), rows[static_cast<size_t>(r - 1)]) << r;
    }
  }
}

TEST_P(SelectorScreenTest, SeparatorsRunFromRow4ToTheRowAboveTheGap) {
  for (const int x : {20, 40, 60}) {
    for (int y = 1; y <= rows(); ++y) {
      // With 24 rows, maxbottom is 19 and the separators fill rows 4 to 17. The loop covers the
      // whole height, and comparing the two conditions for equality also catches a separator glyph
      // above or below that range.
      const bool line = y >= 4 && y <= maxbottom - 2;
      EXPECT_EQ(con.screen().at(x, y).glyph == 0xB3, line) << x << "," << y;
      if (line) {
        EXPECT_EQ(colour(x, y), 14);
      }
    }
  }
}

TEST_P(SelectorScreenTest, GridFillsColumnsTopToBottomThenLeftToRight) {
  const int capacity = layout.capacity();
  // Ten rows go to the banner, row 3, the gap and the help, and the rest hold four entries each:
  // 14 * 4 = 56 with 24 rows.
  EXPECT_EQ(capacity, (rows() - 10) * 4);
  // Three levels more than fit, so that the page is full and there is something that must not be
  // drawn.
  const test::List levels = test::numberedlist(capacity + 3);
  test::showgrid(con, levels.get(), 0, layout);
  for (int k = 0; k < capacity; ++k) {
    const int x = entryx(k + 1);
    const int y = entryy(k + 1);
    char entry[32];
    // 18 columns: the number in 3, a blank, the name right-aligned in 12, a blank and the blank of
    // a level not marked. Three columns are enough for the number, as the tallest screen here
    // holds 160 levels.
    std::snprintf(entry, sizeof entry, "%3d %12s  ", k + 1, numtolevel(k + 1, levels.get())->name);
    ASSERT_EQ(text(x, y, 18), entry) << "entry " << k + 1;
    ASSERT_EQ(colour(x, y), 7);
  }
  char last[8];
  std::snprintf(last, sizeof last, "%3d", capacity);
  // Column 61 is where the fourth grid column starts, and maxbottom - 2 is the lowest row of the
  // grid.
  EXPECT_EQ(text(61, maxbottom - 2, 3), last) << "the last entry closes the fourth column";
  EXPECT_EQ(rowtext(con.screen(), maxbottom - 1), std::string(80, ' '))
      << "levels beyond the capacity are not drawn";
}

TEST_P(SelectorScreenTest, HighlightMarksAndField) {
  // Four levels fill the grid at 11 rows, so the test needs no second page at the smallest height.
  const test::List levels = test::numberedlist(4);
  numtolevel(2, levels.get())->onrand = 1;
  // The mark's byte is onrand * 50 + 32, cut to 8 bits. 88 gives 4432, which leaves 80, 'P'; -1
  // gives -18, which leaves 238, 0xEE.
  numtolevel(3, levels.get())->onrand = 88;  // from a hand-edited stage mark file
  numtolevel(4, levels.get())->onrand = -1;
  test::showgrid(con, levels.get(), 2, layout);
  EXPECT_EQ(colour(entryx(2), entryy(2)), 10);
  // The mark stands at offset 17 from the entry's first column, and takes the bar's colour with
  // the rest of the entry.
  EXPECT_EQ(colour(entryx(2) + 17, entryy(2)), 10);
  EXPECT_EQ(colour(entryx(1), entryy(1)), 7);
  EXPECT_EQ(text(entryx(2) + 17, entryy(2), 1), "R");
  EXPECT_EQ(con.screen().at(entryx(3) + 17, entryy(3)).glyph, 'P');
  EXPECT_EQ(con.screen().at(entryx(4) + 17, entryy(4)).glyph, 0xEE);
  EXPECT_EQ(text(50, maxbottom, 19), "Selected Level:   2");
  EXPECT_EQ(colour(50, maxbottom), 12);
  EXPECT_EQ(con.screen().cursorx, entryx(2)) << "the cursor stands on the level in the bar";
  EXPECT_EQ(con.screen().cursory, entryy(2));
  EXPECT_FALSE(con.screen().cursorvisible);
  // The blanks of the entry belong to the bar too, so colour and reverse video are checked in
  // cells that hold no text as well.
  for (int x = entryx(2); x < entryx(2) + 19; ++x) {
    ASSERT_TRUE(con.screen().at(x, entryy(2)).reverse) << "the bar covers all 19 cells: " << x;
    ASSERT_EQ(colour(x, entryy(2)), 10) << x;
  }
  EXPECT_FALSE(con.screen().at(entryx(2) + 19, entryy(2)).reverse) << "not the separator";
  EXPECT_FALSE(con.screen().at(entryx(1), entryy(1)).reverse);

  // The bar moves on the same screen with no clear between, so the entry it leaves has to be drawn
  // again, its blank last cell included.
  test::showgrid(con, levels.get(), 3, layout);
  EXPECT_EQ(colour(entryx(2), entryy(2)), 7) << "the old highlight goes back to light grey";
  EXPECT_FALSE(con.screen().at(entryx(2) + 18, entryy(2)).reverse);
  EXPECT_EQ(colour(entryx(3), entryy(3)), 10);
  EXPECT_EQ(con.screen().cursory, entryy(3));

  test::showgrid(con, levels.get(), 0, layout);
  // The field starts in column 50 with a label of 16 characters and a number 3 wide: 50 + 16 + 3 =
  // 69.
  EXPECT_EQ(con.screen().cursorx, 69) << "with no level in the bar, after the field";
  EXPECT_EQ(con.screen().cursory, maxbottom);
  EXPECT_TRUE(con.screen().cursorvisible);
}

TEST_P(SelectorScreenTest, EmptyListSaysSoAndSelectsNothing) {
  test::showgrid(con, LevelList{}, 0, layout);
  const std::string line = "No level files (*.dat) in this directory.";
  // The message has 41 characters and runs over the separators in columns 20 and 40. Columns 42 to
  // 59 after it must still be blank.
  EXPECT_EQ(text(1, 4, 41), line);
  EXPECT_EQ(text(42, 4, 18), std::string(18, ' '));
  EXPECT_EQ(con.screen().at(60, 4).glyph, 0xB3) << "the line passes two separators, not the third";
  for (int x = 1; x <= static_cast<int>(line.size()); ++x) ASSERT_EQ(colour(x, 4), 7) << x;
  EXPECT_EQ(text(50, maxbottom, 19), "Selected Level:   0");
  EXPECT_EQ(rowtext(con.screen(), 3), std::string(80, ' '));
  // At 11 rows the grid ends with row 4 and row 5 is the gap, so there is no separator below the
  // line to look for.
  if (rows() > 11) {
    EXPECT_EQ(con.screen().at(20, 5).glyph, 0xB3) << "the separators below the line stay";
  }
}

TEST_P(SelectorScreenTest, ADirectoryThatCannotBeReadSaysWhy) {
  // Two files not listed are passed along with the error, to show that the error decides what row
  // 4 says.
  test::showgrid(con, LevelList{}, 0, layout, 2, EACCES);
  const std::string line =
      std::string("kvstage cannot read this directory: ") + std::strerror(EACCES);
  EXPECT_EQ(text(1, 4, static_cast<int>(line.size())), line);
  // The system's words take the same colour as the text before them, 12, not the 7 of the line for
  // an empty directory.
  for (int x = 1; x <= static_cast<int>(line.size()); ++x) ASSERT_EQ(colour(x, 4), 12) << x;
  EXPECT_EQ(text(50, maxbottom, 19), "Selected Level:   0");
}

// Entry text as drawn: number, name, mark (R for 1, a blank for 0; the
// lists here hold no other marks).
std::string entrytext(const level* l) {
  // Any other mark is drawn as some other byte, so the text made below would be wrong for it. The
  // check fails here instead of in a puzzling comparison later.
  EXPECT_TRUE(l->onrand == 0 || l->onrand == 1) << l->onrand;
  char entry[32];
  std::snprintf(entry, sizeof entry, "%3d %12s %c", l->num, l->name, l->onrand == 1 ? 'R' : ' ');
  return entry;
}

// The byte an entry shows after its name for each mark: R for 1, a blank for
// 0, and for the marks a hand-edited stage mark file can hold, the byte the
// program has always shown for them.
TEST(SelectorScreenMarks, ShowEachMarkAsItsByte) {
  // The expected bytes are mark * 50 + 32 modulo 256: 2 gives 132, 0x84; 6 gives 332 - 256 = 76,
  // 'L'; 127 gives 6382 - 6144 = 238, 0xEE. -128 gives -6368, which comes to 32, a blank like that
  // of an unmarked level.
  const struct {
    int16_t mark;
    uint8_t glyph;
  } cases[] = {
      {1, 'R'},   {0, ' '},  {2, 0x84},   {3, 0xB6},  {4, 0xE8},  {5, 0x1A},   {6, 'L'},
      {10, 0x14}, {88, 'P'}, {127, 0xEE}, {-1, 0xEE}, {-2, 0xBC}, {-128, ' '},
  };
  test::Entries all;
  for (const auto& c : cases) {
    all.emplace_back("L" + std::to_string(all.size() + 1) + ".DAT", c.mark);
  }
  const test::List levels(test::makelist(all));
  ScriptedTerminal term{50};
  Console con{term};
  ASSERT_TRUE(con.enter());
  // 50 rows hold 40 entries in a grid column, so the 13 cases all stand in the first one, on rows
  // 4 to 16.
  const Layout layout = screenlayout(50);
  con.clrscr();
  showtitle(con, layout);
  test::showgrid(con, levels.get(), 0, layout);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const int y = 4 + static_cast<int>(i);
    // Column 18 is offset 17 of an entry that starts in column 1.
    EXPECT_EQ(con.screen().at(18, y).glyph, cases[i].glyph) << "mark " << cases[i].mark;
  }
}

TEST_P(SelectorScreenTest, AtMostAFullGridDrawsNoPageLine) {
  // The page line is drawn when there are more levels than the grid holds, so a count equal to the
  // capacity is the last one without it.
  for (const int count : {1, layout.capacity() - 1, layout.capacity()}) {
    const test::List levels = test::numberedlist(count);
    test::showgrid(con, levels.get(), count, layout);
    EXPECT_EQ(rowtext(con.screen(), 3), std::string(80, ' ')) << count << " levels";
  }
}

// Drawn over what it drew before, the grid shows cell for cell what it shows
// drawn afresh: through moves of the bar, marks set and taken back, page
// changes both ways and a screen cleared between frames, told of the clear
// (gridcleared) or not.
TEST_P(SelectorScreenTest, DrawnOverItselfTheGridIsAsDrawnAfresh) {
  const int capacity = layout.capacity();
  // Pages 0 and 1 are full and 7 levels remain. With a capacity of 4 that makes 15 levels on four
  // pages, and page 2 holds 9 to 12: steps that put level 15 in the bar there draw a page without
  // a bar, which has to match just as well.
  const int count = 2 * capacity + 7;
  const test::List levels = test::numberedlist(count);
  // Kept through the loop: it holds what the screen shows, and showfiles skips the entries that it
  // says are there already.
  GridShown shown;
  shown.utf8 = localeutf8();
  const struct {
    int page;
    int hi;
    int mark;  // the level whose mark is turned over first; 0: none
    bool clear;
    bool told = false;  // the clear told to gridcleared
  } steps[] = {{0, 0, 0, false},
               {0, 1, 0, false},
               {0, 2, 0, false},
               {0, 2, 2, false},
               {0, 3, 2, false},
               {0, capacity, 0, false},
               {1, capacity + 1, 0, false},
               {1, capacity + 2, capacity + 1, false},
               {2, count, 0, false},
               {1, 2 * capacity, 0, false},
               {0, 5, 0, true},
               {0, 0, 5, false},
               {2, 0, 0, false},
               {0, 1, 0, false},
               {2, count - 1, count, true, true},
               {2, 0, 0, false},
               {0, 2, 3, true, true},
               {1, capacity + 3, 0, false}};
  // The console to compare with is cleared and drawn in full at each step, so nothing in it
  // depends on the steps before.
  ScriptedTerminal freshterm{GetParam()};
  Console fresh{freshterm};
  ASSERT_TRUE(fresh.enter());
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& step = steps[i];
    if (step.mark != 0) {
      level* l = numtolevel(step.mark, levels.get());
      l->onrand = static_cast<int16_t>(l->onrand == 0 ? 1 : 0);
    }
    if (step.clear) {
      // The colour is set first because the cleared cells take it, and cells are compared with
      // their colours.
      con.textcolor(kNormalColour);
      con.clrscr();
      // It is given the screen as the clear left it, before the title puts anything there.
      if (step.told) gridcleared(shown, con.screen());
      showtitle(con, layout);
    }
    // showfiles is called directly, so that the test's own record of the screen goes from one
    // frame to the next.
    showfiles(con, shown, levels.get(), step.hi, onpage(step.page));
    fresh.textcolor(kNormalColour);
    fresh.clrscr();
    showtitle(fresh, layout);
    test::showgrid(fresh, levels.get(), step.hi, onpage(step.page));
    for (int y = 1; y <= con.screen().rows(); ++y) {
      for (int x = 1; x <= kColumns; ++x) {
        ASSERT_EQ(con.screen().at(x, y), fresh.screen().at(x, y))
            << "step " << i << " at (" << x << ", " << y << ")";
      }
    }
    // Cells do not show where the cursor is, yet a frame that skips most of its entries must still
    // leave it in the right place and state.
    EXPECT_EQ(con.screen().cursorx, fresh.screen().cursorx) << "step " << i;
    EXPECT_EQ(con.screen().cursory, fresh.screen().cursory) << "step " << i;
    EXPECT_EQ(con.screen().cursorvisible, fresh.screen().cursorvisible) << "step " << i;
  }
}

// A screen cleared in another colour than the entries' is not taken for
// blank entries: every cell of each entry is drawn in the entry's colour.
TEST_P(SelectorScreenTest, AClearInAnotherColourLeavesNoCellOfAnEntryInIt) {
  const test::List levels = test::numberedlist(layout.capacity());
  // A marked level is included because its entry reaches to the R, while an unmarked one drawn
  // over blanks ends with its name.
  numtolevel(2, levels.get())->onrand = 1;
  GridShown shown;
  con.textcolor(4);
  con.clrscr();
  // Entries on cells known to be blank are drawn without their blanks. Were these cells taken for
  // such, the blanks in the entries would keep colour 4.
  gridcleared(shown, con.screen());
  showtitle(con, layout);
  showfiles(con, shown, levels.get(), 1, layout);
  for (int n = 1; n <= layout.capacity(); ++n) {
    // The 19 columns of the entry, blanks included; column 20 belongs to the separator.
    for (int x = entryx(n); x < entryx(n) + 19; ++x) {
      ASSERT_EQ(colour(x, entryy(n)), n == 1 ? 10 : 7) << "level " << n << " column " << x;
    }
  }
}

TEST_P(SelectorScreenTest, EachPageInTheCellsOfTheFirst) {
  const int capacity = layout.capacity();
  const int count = 2 * capacity + 1;  // the last page holds one level
  const test::List levels = test::numberedlist(count);
  numtolevel(capacity + 2, levels.get())->onrand = 1;
  // A copy of the screen with the title alone, whose separator cells the pages are compared with.
  const TextScreen blank = con.screen();
  struct Step {
    int page;
    int hi;
  };
  // Forward through the pages and back again: a page never shows what an
  // earlier one left behind. The page line keeps its colour with the last
  // level of a full page in the bar.
  for (const Step step : {Step{0, 0}, Step{1, capacity + 2}, Step{2, 2 * capacity + 1}, Step{1, 0},
                          Step{2, 0}, Step{0, 5}, Step{0, capacity}, Step{1, 2 * capacity}}) {
    test::showgrid(con, levels.get(), step.hi, onpage(step.page));
    const int first = step.page * capacity + 1;
    const int last = std::min(count, first + capacity - 1);
    char pageline[64];
    // A page with one level has its own wording. With 24 rows there are 113 levels: page 1 reads
    // "Levels 57-112 of 113" and page 2 "Level 113 of 113".
    if (first == last) {
      std::snprintf(pageline, sizeof pageline, "Level %d of %d", first, count);
    } else {
      std::snprintf(pageline, sizeof pageline, "Levels %d-%d of %d", first, last, count);
    }
    // Columns 50 to 80. The blanks after the text show that a shorter page line leaves nothing of
    // a longer one.
    EXPECT_EQ(text(50, 3, 31), std::string(pageline) + std::string(31 - strlen(pageline), ' '))
        << "page " << step.page;
    EXPECT_EQ(text(1, 3, 49), std::string(49, ' '));
    for (int x = 50; x < 50 + static_cast<int>(strlen(pageline)); ++x) ASSERT_EQ(colour(x, 3), 7);
    for (int k = 0; k < capacity; ++k) {
      const int n = first + k;
      // Cells past the last level must be blank. That matters on the last page, where one entry
      // replaces a full page.
      const std::string want =
          n <= last ? entrytext(numtolevel(n, levels.get())) : std::string(18, ' ');
      ASSERT_EQ(text(entryx(k + 1), entryy(k + 1), 18), want)
          << "page " << step.page << " cell " << k;
      if (n <= last) {
        ASSERT_EQ(colour(entryx(k + 1), entryy(k + 1)), n == step.hi ? 10 : 7) << n;
      }
    }
    // One row more than the separators have, so the gap below the grid is compared too.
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

// A console of 24 rows and `cols` columns with the fixed parts drawn and the
// grid of `count` levels, level hi in the bar.
struct WideScreen {
  // Members are built in the order of their declarations: term, con from term, levels, then
  // layout. The body can therefore use the console at once.
  WideScreen(int cols, int count, int hi)
      : term(24, {}, cols), levels(test::numberedlist(count)), layout(screenlayout(24, cols)) {
    // EXPECT_TRUE, because ASSERT_TRUE returns from its function in a way that a constructor does
    // not allow.
    EXPECT_TRUE(con.enter());
    // screenlayout gives page 0, so the page that holds hi is chosen before anything is drawn.
    layout.page = layout.grid.pageof(hi);
    con.clrscr();
    showtitle(con, layout);
    test::showgrid(con, levels.get(), hi, layout);
  }
  std::string text(int x, int y, int length) const { return rowtext(con.screen(), y, x, length); }
  ScriptedTerminal term;
  Console con{term};
  test::List levels;
  Layout layout;
};

// After a resize the entries that look as they did are moved from the
// screen before, the others drawn: either way the screen is the one drawn
// afresh at the new size, cell for cell, names in two-column characters,
// marks and the bar included.
TEST(ResizedScreenTest, EntriesMovedOrDrawnAreAsDrawnAfresh) {
  // Names are measured by the locale's character type. Without UTF-8 the three bytes of the
  // character below would be drawn as three glyphs.
  const test::CharacterType utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  test::Entries all;
  for (int i = 1; i <= 170; ++i) {
    // Every fifth name in two-column characters, every third level marked.
    const std::string name = (i % 5 == 0 ? "\xE6\x97\xA5" : "L") + std::to_string(i) + ".DAT";
    all.emplace_back(name, i % 3 == 0 ? 1 : 0);
  }
  const test::List levels(test::makelist(all));
  // Each size starts from the screen the one before left: shorter and taller, wider and narrower,
  // with the bar moved, kept or gone. Going down to 11 rows and back to 50 means that most entries
  // of the last screen were not on the one before it.
  const struct {
    int rows, cols, hi;
    int flip;  // the level whose mark is turned over before; 0: none
  } sizes[] = {{50, 80, 3, 0},    {48, 80, 3, 0},    {50, 80, 4, 10},
               {30, 100, 120, 0}, {30, 120, 120, 0}, {50, 160, 45, 45},
               {24, 80, 0, 0},    {11, 80, 2, 0},    {50, 80, 2, 0}};
  ScriptedTerminal term(50);
  Console con{term};
  ASSERT_TRUE(con.enter());
  GridShown shown;
  shown.utf8 = localeutf8();
  for (const auto& size : sizes) {
    if (size.flip != 0) {
      level* l = numtolevel(size.flip, levels.get());
      l->onrand = static_cast<int16_t>(l->onrand == 0 ? 1 : 0);
    }
    Layout layout = screenlayout(size.rows, size.cols);
    // The page is worked out anew for each size, as the number of levels a page holds changes with
    // it.
    layout.page = layout.grid.pageof(size.hi);
    con.resize(size.rows, size.cols);
    // After the resize and before the title, so that what the grid knows of the screen matches the
    // new one when showfiles decides which entries to move.
    gridcleared(shown, con.screen());
    showtitle(con, layout);
    showfiles(con, shown, levels.get(), size.hi, layout);

    ScriptedTerminal freshterm(size.rows, {}, size.cols);
    // A new console for each size, so that the expected screen has never been resized.
    Console fresh{freshterm};
    ASSERT_TRUE(fresh.enter());
    showtitle(fresh, layout);
    test::showgrid(fresh, levels.get(), size.hi, layout);
    const std::string at = std::to_string(size.cols) + "x" + std::to_string(size.rows);
    // Checked before the cells, since the loops below run to the fresh screen's width.
    ASSERT_EQ(con.screen().cols(), fresh.screen().cols()) << at;
    for (int y = 1; y <= size.rows; ++y) {
      for (int x = 1; x <= fresh.screen().cols(); ++x) {
        ASSERT_EQ(con.screen().at(x, y), fresh.screen().at(x, y))
            << at << " at (" << x << ", " << y << ")";
      }
    }
    EXPECT_EQ(con.screen().cursorx, fresh.screen().cursorx) << at;
    EXPECT_EQ(con.screen().cursory, fresh.screen().cursory) << at;
  }
}

// Up to 99 columns the screen is the one of 80 columns, cell for cell, with
// blanks right of it.
TEST(WideScreenTest, UpTo99ColumnsTheScreenOf80) {
  // No level in the bar, one on the first page and one on the second: with 24 rows a page holds 56
  // of the 70 levels.
  for (const int hi : {0, 7, 60}) {
    const WideScreen narrow(80, 70, hi);
    const WideScreen wide(99, 70, hi);
    ASSERT_EQ(wide.con.screen().cols(), 99);
    for (int y = 1; y <= 24; ++y) {
      for (int x = 1; x <= 99; ++x) {
        // Columns 81 to 99 must equal a default Cell, so colour and reverse video are compared
        // there as well as the glyph.
        const Cell want = x <= 80 ? narrow.con.screen().at(x, y) : Cell{};
        ASSERT_EQ(wide.con.screen().at(x, y), want) << x << "," << y << " with " << hi;
      }
    }
    EXPECT_EQ(wide.con.screen().cursorx, narrow.con.screen().cursorx);
    EXPECT_EQ(wide.con.screen().cursory, narrow.con.screen().cursory);
  }
}

// At 160 columns: eight grid columns of 14 entries, seven separators, the
// page line counting 112 levels a page, and the banner, key help and field
// where they stand at 80 columns.
TEST(WideScreenTest, EightColumnsAt160) {
  const WideScreen narrow(80, 300, 120);
  const WideScreen s(160, 300, 120);
  EXPECT_EQ(s.layout.capacity(), 112);
  for (int x = 20; x <= 160; x += 20) {
    for (int y = 1; y <= 24; ++y) {
      // Column 160 follows the last grid column and has no separator. Rows 4 to 17 are the 14 rows
      // of the grid.
      const bool line = x < 160 && y >= 4 && y <= 17;
      ASSERT_EQ(s.con.screen().at(x, y).glyph == 0xB3, line) << x << "," << y;
    }
  }
  // Page 1 holds 113 to 224; 120 is its eighth entry.
  for (int k = 0; k < 112; ++k) {
    char want[32];
    std::snprintf(want, sizeof want, "%3d %12s  ", 113 + k,
                  numtolevel(113 + k, s.levels.get())->name);
    ASSERT_EQ(s.text(k / 14 * 20 + 1, 4 + k % 14, 18), want) << "entry " << k;
  }
  // The eighth grid column starts at 7 * 20 + 1 = 141, and its 14th entry is on row 17.
  EXPECT_EQ(s.text(141, 17, 3), "224");
  // Level 120 is at k = 7, so it stands in the first column on row 4 + 7 = 11.
  EXPECT_TRUE(s.con.screen().at(1, 11).reverse) << "120 in the bar";
  EXPECT_EQ(s.text(50, 3, 21), "Levels 113-224 of 300");
  // Row 3 is left out because the page lines differ: at 80 columns a page holds 56 levels, and the
  // one with 120 ends at 168, not 224.
  for (const int y : {1, 2, 19, 20, 21, 22, 23, 24}) {
    EXPECT_EQ(s.text(1, y, 80), narrow.text(1, y, 80)) << "row " << y;
    EXPECT_EQ(s.text(81, y, 80), std::string(80, ' ')) << "row " << y;
  }
}

TEST_P(SelectorScreenTest, LongNumbersLeaveNoDigitsBehind) {
  // The field shows whatever number it is given, so three levels are enough to try 32767.
  const test::List levels = test::numberedlist(3);
  // From the longest number to the shortest, each drawn over the one before. The field is 16 + 5 =
  // 21 columns wide, and the blanks at its end are what covers old digits.
  const struct {
    int hi;
    const char* field;
  } steps[] = {{32767, "Selected Level: 32767"},
               {1234, "Selected Level: 1234 "},
               {7, "Selected Level:   7  "},
               {0, "Selected Level:   0  "}};
  for (const auto& step : steps) {
    test::showgrid(con, levels.get(), step.hi, layout);
    EXPECT_EQ(text(50, maxbottom, 21), step.field);
    // The cursor stands just after the last digit, not after the blanks: column 71 for 32767,
    // column 69 for 7.
    EXPECT_EQ(con.screen().cursorx,
              50 + static_cast<int>(std::string(step.field).find_last_not_of(' ')) + 1);
  }
}

// The find line on row 3's left half, over the page line's row; the text in
// glyphs, a UTF-8 character each.
TEST_P(SelectorScreenTest, FindLineDrawsOverThePageLineInGlyphs) {
  const test::List levels = test::numberedlist(layout.capacity() + 1);  // a page line on row 3
  // The views leave utf8 at false, so a character without a code page 437 glyph comes out as '?'
  // in one column. The long text has 46 characters; the prompt takes 6 of the 48 columns and the
  // cursor 1, so the last 41 are shown, from '5' on, and the cursor is in column 48.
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
    test::showgrid(con, levels.get(), 3, layout);
    // The view points into a temporary string, which lives until the end of this statement and so
    // outlasts the call.
    showfind(con, FindView{true, std::string(60, 'w'), true});
    test::showgrid(con, levels.get(), 3, layout);
    // Kept from before the find line is drawn, from column 49 on, the first that the find line
    // must not touch.
    const std::string pageline = text(49, 3, 32);
    ASSERT_NE(pageline.find("Levels 1-"), std::string::npos);
    showfind(con, c.find);
    const std::string want = c.shown + std::string(48 - c.shown.size(), ' ');
    EXPECT_EQ(text(1, 3, 48), want) << c.what;
    for (int x = 1; x <= 6; ++x) EXPECT_EQ(colour(x, 3), 14) << c.what << " at " << x;
    // The prompt's 6 columns are taken off the length, so the loop ends with the last character
    // typed.
    for (int x = 7; x < 7 + static_cast<int>(c.shown.size()) - 6; ++x) {
      EXPECT_EQ(colour(x, 3), c.textcolour) << c.what << " at " << x;
    }
    EXPECT_EQ(text(49, 3, 32), pageline) << c.what << ": the page line stays";
    EXPECT_EQ(con.screen().cursorx, c.cursor) << c.what;
    EXPECT_EQ(con.screen().cursory, 3) << c.what;
    EXPECT_TRUE(con.screen().cursorvisible) << c.what;
  }
  // Closed: the row's left half is blank again, or tells the files not
  // listed; the cursor is where showfiles left it.
  test::showgrid(con, levels.get(), 0, layout);
  // A closed line draws none of its text, and with no file left out the notice is blank as well.
  showfind(con, FindView{false, "ignored", true});
  EXPECT_EQ(text(1, 3, 48), std::string(48, ' '));
  for (int x = 1; x <= 48; ++x) EXPECT_EQ(colour(x, 3), 7);
  EXPECT_EQ(con.screen().cursorx, 69);
  EXPECT_EQ(con.screen().cursory, maxbottom);
  EXPECT_TRUE(con.screen().cursorvisible);
  showfind(con, FindView{true, "abc", true});
  test::showgrid(con, levels.get(), 3, layout);
  // The grid was drawn with level 3 in the bar, so the cursor is hidden on that entry. showfind
  // moves it to write the notice and has to put back both its place and its being hidden.
  showfind(con, FindView{false, "ignored", true, 4});
  EXPECT_EQ(text(1, 3, 48), "Not listed: 4 *.dat files (see man kvstage)     ");
  EXPECT_EQ(con.screen().cursorx, entryx(3));
  EXPECT_EQ(con.screen().cursory, entryy(3));
  EXPECT_FALSE(con.screen().cursorvisible);
}

TEST(LayoutTest, EveryRowOfTheScreen) {
  // maxbottom is rows - 5, which leaves five rows for the help, and a grid column has rows - 10
  // entries. 11 rows give one entry a column, the smallest grid tried.
  const struct {
    int rows;
    int maxbottom;
    int percolumn;
    int capacity;
  } cases[] = {{11, 6, 1, 4},     {24, 19, 14, 56},  {25, 20, 15, 60},
               {43, 38, 33, 132}, {50, 45, 40, 160}, {60, 55, 50, 200}};
  for (const auto& c : cases) {
    const Layout l = screenlayout(c.rows);
    EXPECT_EQ(l.rows, c.rows);
    EXPECT_EQ(l.maxbottom, c.maxbottom) << c.rows << " rows";
    EXPECT_EQ(l.grid.percolumn, c.percolumn) << c.rows << " rows";
    EXPECT_EQ(l.capacity(), c.capacity) << c.rows << " rows";
    EXPECT_EQ(l.page, 0);
  }
}

// One entry of level num named name, alone on the screen, as its 19 columns
// and the separator after them.
class EntryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(con.enter());
    con.clrscr();
    showtitle(con, layout);
  }
  // Draws over the entry of the call before, without clearing, so a longer entry must leave
  // nothing behind. The list's one level, at index 1, is given its number afterwards: 32767 can be
  // tried without a list that long.
  std::string drawn(int num, const char* name, int16_t onrand, bool bar) {
    const test::List one(test::makelist({{name, onrand}}));
    one.get()[1].num = static_cast<int16_t>(num);
    test::showgrid(con, one.get(), bar ? num : 0, layout);
    // 20 columns: the entry's 19, then the separator, which no entry may overwrite.
    return rowtext(con.screen(), 4).substr(0, 20);
  }
  ScriptedTerminal term{25};
  Console con{term};
  const Layout layout = screenlayout(25);
};

TEST_F(EntryTest, NumbersOfEveryWidthKeepTheWholeNameAndTheSeparator) {
  // A number wider than three digits pushes the name right only when the blanks before it run out.
  // 1000 with a 12-column name ends at offset 4 + 1 + 12 = 17 and the mark moves to 18. With 32767
  // the name ends at 18, and the mark, held at 18, follows it with no blank.
  const struct {
    int num;
    const char* name;
    int16_t onrand;
    const char* entry;  // the 19 columns and the separator
  } cases[] = {
      {7, "A", 0, "  7            A   \xB3"},
      {7, "A", 1, "  7            A R \xB3"},
      {7, "ABCDEFGH.DAT", 1, "  7 ABCDEFGH.DAT R \xB3"},
      {42, "ABCDEFGH.DAT", 0, " 42 ABCDEFGH.DAT   \xB3"},
      {999, "A", 1, "999            A R \xB3"},
      {999, "ABCDEFGH.DAT", 1, "999 ABCDEFGH.DAT R \xB3"},
      {1000, "A", 1, "1000           A R \xB3"},
      {1000, "ABCDEFGH.DAT", 0, "1000 ABCDEFGH.DAT  \xB3"},
      {1000, "ABCDEFGH.DAT", 1, "1000 ABCDEFGH.DAT R\xB3"},
      {10001, "A", 1, "10001          A R \xB3"},
      {10001, "L10001.DAT", 1, "10001 L10001.DAT R \xB3"},
      {10001, "ABCDEFGH.DAT", 0, "10001 ABCDEFGH.DAT \xB3"},
      {32767, "ABCDEFGH.DAT", 1, "32767 ABCDEFGH.DATR\xB3"},
  };
  for (const auto& c : cases) {
    // The bar has its own path through drawentry, as it is written with its blanks, so both ways
    // must give the same text.
    for (const bool bar : {false, true}) {
      EXPECT_EQ(drawn(c.num, c.name, c.onrand, bar), c.entry)
          << c.num << " " << c.name << (bar ? " in the bar" : "");
      EXPECT_EQ(con.screen().at(20, 4).colour, 14) << "the separator keeps its colour";
      for (int x = 1; x <= 19; ++x) {
        ASSERT_EQ(con.screen().at(x, 4).reverse, bar) << c.num << " column " << x;
      }
      if (bar) {
        EXPECT_EQ(con.screen().cursorx, 1);
        EXPECT_EQ(con.screen().cursory, 4);
      }
    }
  }
}

TEST_F(EntryTest, Utf8NamesAreDrawnAsTheirCharactersRightAligned) {
  const test::CharacterType utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  drawn(1, "CAF\xC3\x89.DAT", 0, false);
  // The name has 9 bytes but 8 columns. It is aligned by columns, so it starts at offset 16 - 8 =
  // 8, column 9.
  EXPECT_EQ(rowtext(con.screen(), 4).substr(0, 8), "  1     ");
  // rowtext gives '?' for a cell that holds a character rather than a glyph; the character itself
  // is looked at next.
  EXPECT_EQ(rowtext(con.screen(), 4).substr(9, 7), "AF?.DAT");
  EXPECT_EQ(con.screen().at(12, 4).character, U'\u00C9');
  EXPECT_EQ(con.screen().at(9, 4).glyph, 'C') << "an ASCII letter stays a glyph";
  // 6 bytes, 4 columns.
  drawn(2, "\xE6\x97\xA5\xE6\x9C\xAC.dat", 1, true);
  // Two characters of two columns and ".dat" take 8 columns, again from column 9. The second
  // column of a wide character holds kRightHalf, so the next character starts two cells on.
  EXPECT_EQ(con.screen().at(9, 4).character, U'\u65E5');
  EXPECT_EQ(con.screen().at(10, 4).character, kRightHalf);
  EXPECT_EQ(con.screen().at(11, 4).character, U'\u672C');
  EXPECT_EQ(con.screen().at(12, 4).character, kRightHalf);
  EXPECT_EQ(rowtext(con.screen(), 4).substr(12, 7), ".dat R ");
  EXPECT_TRUE(con.screen().at(10, 4).reverse);
  EXPECT_EQ(rowtext(con.screen(), 4).substr(0, 8), "  2     ");

  const test::CharacterType plain("C");
  ASSERT_TRUE(plain.ok());
  // The same name now takes a column for each of its 9 bytes and starts one column further left,
  // at offset 7.
  drawn(1, "CAF\xC3\x89.DAT", 0, false);
  EXPECT_EQ(rowtext(con.screen(), 4).substr(0, 19), "  1    CAF\xC3\x89.DAT   ")
      << "without UTF-8, a glyph a byte";
  EXPECT_EQ(con.screen().at(11, 4).character, 0U);
}

TEST_P(SelectorScreenTest, FilesNotListedAreToldOnRow3) {
  // The longest notice comes just before the count of 0, whose blanks have to remove all of it. A
  // count of 1 has the singular.
  const struct {
    int unlisted;
    const char* notice;
  } cases[] = {{1, "Not listed: 1 *.dat file (see man kvstage)"},
               {3, "Not listed: 3 *.dat files (see man kvstage)"},
               {32770, "Not listed: 32770 *.dat files (see man kvstage)"},
               {0, ""}};
  for (const auto& c : cases) {
    showunlisted(con, c.unlisted);
    const std::string notice = c.notice;
    EXPECT_EQ(text(1, 3, 48), notice + std::string(48 - notice.size(), ' ')) << c.unlisted;
    for (size_t x = 1; x <= notice.size(); ++x) ASSERT_EQ(colour(static_cast<int>(x), 3), 7);
  }
  showunlisted(con, 2);
  // Row 4 has its own words when files were found but none could be listed. The notice drawn on
  // row 3 before must outlast the grid, which draws no page line here.
  test::showgrid(con, LevelList{}, 0, layout, 2);
  EXPECT_EQ(text(1, 4, 50), "No level files kvstage can list in this directory.");
  EXPECT_EQ(text(1, 3, 43), "Not listed: 2 *.dat files (see man kvstage)");
}

// Where the locale is UTF-8, a character without a code page 437 glyph is
// drawn as itself, over the columns it takes; the text's end still fits.
TEST_P(SelectorScreenTest, FindLineInUtf8) {
  const test::CharacterType ctype("C.UTF-8");
  ASSERT_TRUE(ctype.ok());
  showfind(con, FindView{true, "\xe6\x97\xa5x\xc3\xa9", true, 0, localeutf8()});
  const TextScreen& screen = con.screen();
  EXPECT_EQ(screen.at(7, 3).character, U'\u65E5');
  EXPECT_EQ(screen.at(8, 3).character, kRightHalf);
  EXPECT_EQ(screen.at(9, 3).glyph, 'x');
  EXPECT_EQ(screen.at(10, 3).glyph, 0x82) << "a glyph where code page 437 has one";
  // The prompt ends in column 6 and the text takes 2 + 1 + 1 columns, so the cursor is in column
  // 11.
  EXPECT_EQ(screen.cursorx, 11);
  // 30 two-column characters: the last 20 fill 40 of the 41 columns.
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xe6\x97\xa5";
  showfind(con, FindView{true, wide, true, 0, localeutf8()});
  for (int x = 7; x < 47; x += 2) EXPECT_EQ(screen.at(x, 3).character, U'\u65E5') << x;
  EXPECT_EQ(screen.at(47, 3).glyph, ' ');
  // The 21st character from the end would need 42 columns, so one column is left over and the
  // cursor stands right after the text, in column 47.
  EXPECT_EQ(screen.cursorx, 47);
}

// The note on a name DOS cannot open draws the name as the grid does: as its
// characters where the locale is UTF-8, else a glyph a byte.
TEST_P(SelectorScreenTest, NoteDrawsTheNameAsTheGridDoes) {
  const char* name = "\xC3\x89+\xE6\x97\xA5.DAT";  // É+日.DAT: 10 bytes, 8 columns
  const struct {
    const char* locale;
    std::vector<char32_t> characters;  // of the name's cells, 0 for a glyph
    std::string glyphs;                // of the name's cells
  } cases[] = {
      {"C.UTF-8", {U'\u00C9', 0, U'\u65E5', kRightHalf, 0, 0, 0, 0}, " +  .DAT"},
      {"C", std::vector<char32_t>(10, 0), name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const test::CharacterType ctype(c.locale);
    ASSERT_TRUE(ctype.ok());
    // A closed find line with no file left out blanks row 3, so that the first case leaves nothing
    // for the second.
    showfind(con, FindView{false, "", true, 0});
    shownote(con, name, ": DOS cannot open this name.", 12, localeutf8());
    const TextScreen& screen = con.screen();
    const int cells = static_cast<int>(c.characters.size());
    for (int x = 1; x <= cells; ++x) {
      const size_t i = static_cast<size_t>(x - 1);
      EXPECT_EQ(screen.at(x, 3).character, c.characters[i]) << "column " << x;
      // Where a cell holds a character, the string has a blank that keeps the offsets in step and
      // is not compared.
      if (c.characters[i] == 0 && i < c.glyphs.size()) {
        EXPECT_EQ(screen.at(x, 3).glyph, static_cast<uint8_t>(c.glyphs[i])) << "column " << x;
      }
      EXPECT_EQ(colour(x, 3), 12) << "column " << x;
    }
    const std::string rest = ": DOS cannot open this name.";
    // The text follows the name by its columns, 8 or 10, not by its bytes, and the row is blank
    // from there to column 48.
    EXPECT_EQ(text(cells + 1, 3, 48 - cells), rest + std::string(48 - cells - rest.size(), ' '));
  }
}

// A note longer than the find line runs on over the page line's columns,
// which clearnote blanks again, the cursor left where it was.
TEST_P(SelectorScreenTest, ALongNoteRunsOnAndIsClearedAgain) {
  // A place away from row 3 that also exists with 11 rows; both calls have to bring the cursor
  // back to it.
  con.gotoxy(5, 9);
  const std::string line =
      "No display: DOSBox would draw the game as text here. Enter: play anyway.";
  shownote(con, "", line, 14, localeutf8());
  // The note has 72 characters, 24 more than the find line's columns, so it covers the place of
  // the page line.
  EXPECT_EQ(text(1, 3, 80), line + std::string(80 - line.size(), ' '));
  for (int x = 1; x <= static_cast<int>(line.size()); ++x) {
    EXPECT_EQ(colour(x, 3), 14) << "column " << x;
  }
  EXPECT_EQ(con.screen().cursorx, 5);
  EXPECT_EQ(con.screen().cursory, 9);
  clearnote(con);
  // clearnote starts in column 49. What is left of the note is for the next showfind to draw over.
  EXPECT_EQ(text(1, 3, 48), line.substr(0, 48)) << "the find line's columns are left";
  EXPECT_EQ(text(49, 3, 32), std::string(32, ' '));
  EXPECT_EQ(con.screen().cursorx, 5);
  EXPECT_EQ(con.screen().cursory, 9);
}

TEST_P(SelectorScreenTest, ANoteAfterANameDrawsTheNameAsTheGridDoes) {
  shownote(con, "a.dat", ": the game ended with status 9.", 7, localeutf8());
  // The text brings its own colon: shownote puts nothing between the name and the text.
  const std::string want = "a.dat: the game ended with status 9.";
  EXPECT_EQ(text(1, 3, 48), want + std::string(48 - want.size(), ' '));
  EXPECT_EQ(colour(1, 3), 7);
}

}  // namespace
}  // namespace kvstage
