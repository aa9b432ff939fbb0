/*
 * Feeds key codes and mouse presses straight to dispatch, press and relayout, with no terminal or
 * run loop, and checks the Selection they leave: number, page, marks and find line. Most tests are
 * tables whose rows start from a fresh Selection; a few pass one Selection through a list of
 * steps, where each result depends on the step before. The expected numbers come from the grid's
 * geometry: a grid column holds the screen's rows less 10, there is one grid column for each full
 * 20 screen columns, and a page is the product of the two.
 */
#include "selector/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/random.h"
#include "screen/console/keys.h"
#include "tests/support/catalogue.h"

namespace kvstage {
namespace {

// A key sequence: digits and letters as typed, ^ for Up, v for Down, < for
// Backspace, ! for Enter.
std::vector<uint16_t> keys(const std::string& typed) {
  std::vector<uint16_t> out;
  for (const char c : typed) {
    switch (c) {
      case '^':
        out.push_back(kKeyUp);
        break;
      case 'v':
        out.push_back(kKeyDown);
        break;
      case '<':
        out.push_back(kKeyBackspace);
        break;
      case '!':
        out.push_back(kKeyEnter);
        break;
      default:
        // The cast keeps a byte above 0x7F from being sign-extended into the scan code half of the
        // key.
        out.push_back(charkey(static_cast<uint8_t>(c)));
    }
  }
  return out;
}

// The layout of a terminal of `rows` rows and `cols` columns, showing `page`.
Layout layoutof(int rows, int page, int cols = 80) {
  Layout layout = screenlayout(rows, cols);
  // screenlayout is not told how many levels there are, so the page is taken as given and has to
  // suit the caller's list.
  layout.page = page;
  return layout;
}

// Types a run of keys from a given selection and returns the number left. After every key it also
// checks that the number is within 0 and maxnum, so a value out of range in the middle cannot hide
// behind a good final one. Since each key must return next, the text may not hold an Enter on a
// selected level or an Esc.
int16_t after(int maxnum, const std::string& typed, int16_t start = 0) {
  const test::List levels = test::numberedlist(maxnum);
  Selection sel{start, static_cast<int16_t>(maxnum)};
  for (const uint16_t key : keys(typed)) {
    EXPECT_EQ(dispatch(key, sel, levels.get()), Outcome::next) << typed;
    EXPECT_GE(sel.num, 0);
    EXPECT_LE(sel.num, maxnum);
  }
  return sel.num;
}

// A digit that would pass the last level is refused and the number so far stays: with 25 levels
// "35" gives 3, Backspace then 0, and "12" goes on to 12. With 32767 levels "32768" stops at 3276,
// because the candidate is worked out as an int and compared before it is narrowed to 16 bits. Up
// from level 1 reaches 0, no selection, while Down stops at the last level.
TEST(DispatchTest, SelectionNumber) {
  const struct {
    int maxnum;
    std::string typed;
    int16_t num;
  } cases[] = {
      {25, "25", 25},         {25, "255", 25},
      {25, "35", 3},          {25, "35<", 0},
      {25, "35<12", 12},      {25, "07", 7},
      {25, "00", 0},          {25, "v", 1},
      {25, "vv^", 1},         {25, "v^", 0},
      {25, "^", 0},           {25, "25v", 25},
      {25, "2<", 0},          {25, "<", 0},
      {0, "123v^", 0},        {0, "0", 0},
      {9, "9v", 9},           {32767, "32767", 32767},
      {32767, "32768", 3276}, {32767, "99999", 9999},
      {1000, "1000v", 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after(c.maxnum, c.typed), c.num) << c.maxnum << " levels, typed " << c.typed;
  }
}

// A digit after any other key than a digit, Backspace or Delete starts a new
// number; so does the first digit of a run, whatever is selected then.
TEST(DispatchTest, DigitsAfterEachKindOfKey) {
  // The rows come in two groups. After a key that ends the number, 5 gives 5; after a digit,
  // Backspace or Delete it is appended, as in 14, Backspace to 1, then 15. A refused digit still
  // counts as typing: with 20 levels 1, 4, 5 leaves 14, and Backspace and 5 make 15. A fresh digit
  // beyond the last level clears the selection, so 7 with three levels gives 0.
  const struct {
    const char* what;
    int maxnum;
    int16_t start;  // selected at start, not typed
    std::vector<uint16_t> keys;
    int16_t num;
  } cases[] = {
      {"the first digit of a run", 300, 14, {charkey('5')}, 5},
      {"the first digit, nothing selected", 300, 0, {charkey('5')}, 5},
      {"Home", 300, 14, {kKeyHome, charkey('5')}, 5},
      {"End", 300, 14, {kKeyEnd, charkey('5')}, 5},
      {"Down", 300, 13, {kKeyDown, charkey('5')}, 5},
      {"Up", 300, 15, {kKeyUp, charkey('5')}, 5},
      {"PgDn", 300, 14, {kKeyPgDn, charkey('5')}, 5},
      {"R", 300, 14, {charkey('R'), charkey('5')}, 5},
      {"?", 300, 14, {charkey('?'), charkey('5')}, 5},
      {"Ctrl-L", 300, 14, {kKeyCtrlL, charkey('5')}, 5},
      {"F1", 300, 14, {functionkey(1), charkey('5')}, 5},
      {"a character that does nothing", 300, 14, {charkey('x'), charkey('5')}, 5},
      {"Enter with nothing selected", 300, 0, {charkey('0'), kKeyEnter, charkey('5')}, 5},
      {"a digit", 300, 0, {charkey('1'), charkey('4'), charkey('5')}, 145},
      {"a digit past the last level", 20, 0, {charkey('1'), charkey('4'), charkey('5')}, 14},
      {"a refused digit, then Backspace",
       20,
       0,
       {charkey('1'), charkey('4'), charkey('5'), kKeyBackspace, charkey('5')},
       15},
      {"Backspace", 300, 0, {charkey('1'), charkey('4'), kKeyBackspace, charkey('5')}, 15},
      {"Backspace on a selected level", 300, 14, {kKeyBackspace, charkey('5')}, 15},
      {"Ctrl-H", 300, 14, {0x2308, charkey('5')}, 15},
      {"Delete", 300, 14, {kKeyDelete, charkey('5')}, 15},
      {"Backspace down to nothing", 300, 4, {kKeyBackspace, charkey('5')}, 5},
      {"a fresh digit that is no level", 3, 2, {kKeyHome, charkey('7')}, 0},
      {"a fresh 0", 300, 14, {kKeyDown, charkey('0')}, 0},
      {"a fresh 0, then digits", 300, 14, {kKeyDown, charkey('0'), charkey('7')}, 7},
      {"a fresh number after a refused one",
       20,
       0,
       {charkey('3'), charkey('5'), kKeyDown, charkey('5')},
       5},
  };
  for (const auto& c : cases) {
    const test::List levels = test::numberedlist(c.maxnum);
    // typing starts out false, so the level in start counts as selected but not typed, and a first
    // digit replaces it.
    Selection sel{c.start, static_cast<int16_t>(c.maxnum)};
    for (const uint16_t key : c.keys) dispatch(key, sel, levels.get());
    EXPECT_EQ(sel.num, c.num) << c.what;
  }
}

TEST(PressTest, ADigitAfterAClickStartsANewNumber) {
  const test::List levels = test::numberedlist(60);
  Selection sel{0, 60, layoutof(24, 0)};
  // Typing 1 first sets the typing flag, which the click has to clear. If it stayed set, the 5
  // would be appended to level 2 and give 25, a valid level among 60.
  dispatch(charkey('1'), sel, levels.get());
  press(MouseClick{1, 5, 0}, sel);  // level 2
  ASSERT_EQ(sel.num, 2);
  dispatch(charkey('5'), sel, levels.get());
  EXPECT_EQ(sel.num, 5);
}

// A key code has the character in its low byte and the scan code in its high byte. Digits and
// Backspace are told by the low byte alone, so 0x4737 is a 7 and 0x2308 takes 12 back to 1. Esc is
// compared as a whole code, which is why a bare 0x001B returns next and does not end the run.
TEST(DispatchTest, KeysAreTakenByTheirCharacterWhateverTheScanCode) {
  const struct {
    uint16_t key;
    int16_t num;
  } cases[] = {
      {0x2308, 1},    // Ctrl-H: character 8 is Backspace
      {0x4737, 127},  // keypad 7 with NumLock on: a digit
      {0x0037, 127},  // a digit with no scan code
      {0x5200, 12},   // Insert: character 0, ignored
      {0x001B, 12},   // Ctrl-[: character 27 but not the Esc key code
      {0x00E9, 12},   // characters above 0x7F do nothing
      {0x3B00, 12},   // F1
  };
  for (const auto& c : cases) {
    const test::List levels = test::numberedlist(200);
    Selection sel{12, 200};
    // With the flag set a 7 is appended, giving 127, which fits in 200 levels; without it the
    // result would be 7 and not show that the digit went on.
    sel.typing = true;  // 12 was typed
    EXPECT_EQ(dispatch(c.key, sel, levels.get()), Outcome::next);
    EXPECT_EQ(sel.num, c.num) << std::hex << c.key;
  }
}

TEST(DispatchTest, RMarksAnUnmarkedLevelAndClearsAnyOtherMark) {
  const test::List levels = test::numberedlist(3);
  Selection sel{2, 3};
  const struct {
    int16_t before;
    int16_t after;
  } cases[] = {{0, 1}, {1, 0}, {88, 0}, {-1, 0}, {2, 0}};
  // Only 0 turns into a mark; any other value, 88 and -1 included, goes back to 0, so a mark never
  // takes a value besides 0 and 1 from this key.
  for (const auto& c : cases) {
    for (const uint16_t key : {charkey('R'), charkey('r'), static_cast<uint16_t>(0x0052)}) {
      // Set again for each key, because the key before has just toggled it.
      numtolevel(2, levels.get())->onrand = c.before;
      dispatch(key, sel, levels.get());
      EXPECT_EQ(numtolevel(2, levels.get())->onrand, c.after) << c.before;
      // The neighbours are checked as well, to catch a lookup that is one level off.
      EXPECT_EQ(numtolevel(1, levels.get())->onrand, 0);
      EXPECT_EQ(numtolevel(3, levels.get())->onrand, 0);
    }
  }
  numtolevel(2, levels.get())->onrand = 1;
  Selection none{0, 3};
  dispatch(charkey('R'), none, levels.get());
  EXPECT_EQ(numtolevel(2, levels.get())->onrand, 1) << "R acts only on a selected level";
}

TEST(DispatchTest, EnterHandsOffOnlyWithASelection) {
  const test::List levels = test::numberedlist(3);
  Selection none{0, 3};
  EXPECT_EQ(dispatch(kKeyEnter, none, levels.get()), Outcome::next);
  Selection some{3, 3};
  EXPECT_EQ(dispatch(kKeyEnter, some, levels.get()), Outcome::handoff);
  // The mask leaves character 13 without a scan code, which must still count as Enter.
  EXPECT_EQ(dispatch(0x1C0D & 0x00FF, some, levels.get()), Outcome::handoff) << "Ctrl-M";
  EXPECT_EQ(some.num, 3);
}

// Esc is judged after act has run, so it ends the run with or without a selection, and the number
// is left as it was.
TEST(DispatchTest, EscShutsDownWhateverIsSelected) {
  const test::List levels = test::numberedlist(3);
  for (const int16_t num : {int16_t{0}, int16_t{2}}) {
    Selection sel{num, 3};
    EXPECT_EQ(dispatch(kKeyEsc, sel, levels.get()), Outcome::shutdown);
    EXPECT_EQ(sel.num, num);
  }
}

TEST(DispatchTest, QuestionMarkPicksAMarkedLevelOrClears) {
  const test::List levels = test::numberedlist(5);
  Selection sel{4, 5};
  // The seed is fixed for a repeatable run, but no expectation hangs on the sequence: there is
  // either no marked level or exactly one to pick.
  seedrandom(1);
  EXPECT_EQ(dispatch(charkey('?'), sel, levels.get()), Outcome::next);
  EXPECT_EQ(sel.num, 0) << "nothing is marked: the selection is cleared";
  numtolevel(3, levels.get())->onrand = 1;
  for (int i = 0; i < 5; ++i) {
    dispatch(charkey('?'), sel, levels.get());
    EXPECT_EQ(sel.num, 3);
  }
}

TEST(DispatchTest, JumpKeysAndThePageShown) {
  // Left and Right move by one grid column and the page keys by one page, held within 1 and the
  // last level. At 24 rows, 20 - 14 is 6, 10 - 14 is held at 1, and 10 + 56 at 60. With nothing
  // selected a jump key picks the first level of the page shown, 57 on page 1, without moving
  // further. The rows with 32767 levels check that 32700 + 160 is held at 32767 as an int before
  // it is narrowed, where a 16-bit sum would wrap.
  const struct {
    int rows;
    int maxnum;
    int16_t num;  // before the key
    int page;     // shown before the key
    uint16_t key;
    int16_t wantnum;
    int wantpage;
  } cases[] = {
      // 24 rows: 14 levels a grid column, 56 a page; 60 levels on two pages.
      {24, 60, 20, 0, kKeyLeft, 6, 0},
      {24, 60, 10, 0, kKeyLeft, 1, 0},
      {24, 60, 1, 0, kKeyLeft, 1, 0},
      {24, 60, 0, 0, kKeyLeft, 1, 0},
      {24, 60, 0, 1, kKeyLeft, 57, 1},
      {24, 60, 58, 1, kKeyLeft, 44, 0},
      {24, 60, 6, 0, kKeyRight, 20, 0},
      {24, 60, 50, 0, kKeyRight, 60, 1},
      {24, 60, 60, 1, kKeyRight, 60, 1},
      {24, 60, 0, 0, kKeyRight, 1, 0},
      {24, 60, 0, 1, kKeyRight, 57, 1},
      {24, 60, 1, 0, kKeyPgDn, 57, 1},
      {24, 60, 10, 0, kKeyPgDn, 60, 1},
      {24, 60, 60, 1, kKeyPgDn, 60, 1},
      {24, 60, 0, 0, kKeyPgDn, 1, 0},
      {24, 60, 0, 1, kKeyPgDn, 57, 1},
      {24, 60, 60, 1, kKeyPgUp, 4, 0},
      {24, 60, 57, 1, kKeyPgUp, 1, 0},
      {24, 60, 30, 0, kKeyPgUp, 1, 0},
      {24, 60, 0, 1, kKeyPgUp, 57, 1},
      {24, 60, 0, 0, kKeyPgUp, 1, 0},
      {24, 60, 30, 0, kKeyHome, 1, 0},
      {24, 60, 0, 1, kKeyHome, 1, 0},
      {24, 60, 5, 0, kKeyEnd, 60, 1},
      {24, 60, 0, 0, kKeyEnd, 60, 1},
      {24, 60, 57, 1, kKeyDelete, 5, 0},
      {24, 60, 0, 1, kKeyDelete, 0, 1},
      {24, 60, 57, 1, kKeyBackspace, 5, 0},
      {24, 60, 57, 1, kKeyUp, 56, 0},
      {24, 60, 56, 0, kKeyDown, 57, 1},
      {24, 60, 58, 1, charkey('?'), 0, 1},  // nothing marked: no selection, the page stays
      {24, 60, 5, 1, charkey('8'), 8, 0},   // a level selected at start was not typed
      {24, 60, 58, 1, kKeyEnter, 58, 1},
      // 25 rows: 60 levels fill one page exactly.
      {25, 60, 1, 0, kKeyPgDn, 60, 0},
      {25, 60, 50, 0, kKeyRight, 60, 0},
      {25, 60, 0, 0, kKeyLeft, 1, 0},
      {25, 60, 0, 0, kKeyEnd, 60, 0},
      {25, 60, 60, 0, kKeyPgUp, 1, 0},
      {25, 60, 16, 0, kKeyLeft, 1, 0},
      {25, 60, 45, 0, kKeyRight, 60, 0},
      {25, 60, 44, 0, kKeyRight, 59, 0},
      // No levels: nothing to jump to.
      {25, 0, 0, 0, kKeyLeft, 0, 0},
      {25, 0, 0, 0, kKeyRight, 0, 0},
      {25, 0, 0, 0, kKeyPgUp, 0, 0},
      {25, 0, 0, 0, kKeyPgDn, 0, 0},
      {25, 0, 0, 0, kKeyHome, 0, 0},
      {25, 0, 0, 0, kKeyEnd, 0, 0},
      {25, 0, 0, 0, kKeyDelete, 0, 0},
      // 43 rows: 33 a grid column, 132 a page; 300 levels on three pages.
      {43, 300, 200, 1, kKeyPgDn, 300, 2},
      {43, 300, 300, 2, kKeyPgUp, 168, 1},
      {43, 300, 100, 0, kKeyRight, 133, 1},
      {43, 300, 133, 1, kKeyLeft, 100, 0},
      {43, 300, 0, 2, kKeyPgDn, 265, 2},
      {43, 300, 0, 2, kKeyRight, 265, 2},
      {43, 300, 300, 2, kKeyHome, 1, 0},
      {43, 300, 0, 1, kKeyEnd, 300, 2},
      {43, 300, 133, 1, kKeyDelete, 13, 0},
      // 50 rows: 40 a grid column, 160 a page.
      {50, 300, 1, 0, kKeyPgDn, 161, 1},
      {50, 300, 161, 1, kKeyPgDn, 300, 1},
      {50, 300, 161, 1, kKeyLeft, 121, 0},
      {50, 300, 121, 0, kKeyRight, 161, 1},
      {50, 300, 0, 1, kKeyHome, 1, 0},
      {50, 300, 0, 1, kKeyPgUp, 161, 1},
      {50, 300, 300, 1, kKeyDelete, 30, 0},
      {50, 300, 0, 0, kKeyDelete, 0, 0},
      {50, 32767, 32700, 204, kKeyPgDn, 32767, 204},
      {50, 32767, 32767, 204, kKeyRight, 32767, 204},
      {50, 32767, 32767, 204, kKeyLeft, 32727, 204},
      {50, 32767, 100, 0, kKeyPgUp, 1, 0},
  };
  for (const auto& c : cases) {
    const test::List levels = test::numberedlist(c.maxnum);
    Selection sel{c.num, static_cast<int16_t>(c.maxnum), layoutof(c.rows, c.page)};
    // Enter hands off because its one row has a level selected; the other keys in the table return
    // next whatever they do.
    const Outcome want = c.key == kKeyEnter ? Outcome::handoff : Outcome::next;
    EXPECT_EQ(dispatch(c.key, sel, levels.get()), want);
    EXPECT_EQ(sel.num, c.wantnum) << c.rows << " rows, " << c.maxnum << " levels, " << c.num
                                  << " selected on page " << c.page << ", key " << std::hex
                                  << c.key;
    // The page is checked apart from the number, because with no selection it must stay: Delete on
    // page 1 with nothing selected leaves page 1.
    EXPECT_EQ(sel.layout.page, c.wantpage)
        << c.rows << " rows, " << c.maxnum << " levels, " << c.num << " selected on page " << c.page
        << ", key " << std::hex << c.key;
  }
}

// Pages shown by a run of keys: the grid follows the selection and keeps its
// page while nothing is selected.
TEST(DispatchTest, NothingSelectedKeepsThePageShownLast) {
  const test::List levels = test::numberedlist(11);
  Selection sel{0, 11, layoutof(11, 0)};  // 4 levels a page
  // The steps share one Selection, so their order matters. Eleven levels at 4 a page make the
  // pages 1-4, 5-8 and 9-11. Backspace on 6 gives 0 but keeps page 1, so Right then picks 5, the
  // first level there. End and a '?' with nothing marked leave page 2 without a selection, so PgUp
  // picks 9 first and only the next PgUp moves 4 back to 5. Up from 5 crosses to page 0.
  const struct {
    uint16_t key;
    int16_t num;
    int page;
  } steps[] = {{charkey('6'), 6, 1}, {kKeyBackspace, 0, 1}, {kKeyRight, 5, 1}, {kKeyDelete, 0, 1},
               {kKeyEnd, 11, 2},     {charkey('?'), 0, 2},  {kKeyPgUp, 9, 2},  {kKeyPgUp, 5, 1},
               {kKeyUp, 4, 0},       {kKeyHome, 1, 0},      {kKeyUp, 0, 0},    {kKeyDown, 1, 0}};
  for (const auto& step : steps) {
    dispatch(step.key, sel, levels.get());
    EXPECT_EQ(sel.num, step.num) << std::hex << step.key;
    EXPECT_EQ(sel.layout.page, step.page) << std::hex << step.key;
  }
}

struct Click {
  int x, y;
  int64_t millis;
  int16_t num;  // selected afterwards
  Outcome outcome;
};

// Presses in order on 24 rows with 60 levels, starting with level `start`
// selected; a key between presses is given as a press at column 0.
void expectpresses(int16_t start, const std::vector<Click>& clicks, const char* what) {
  const test::List levels = test::numberedlist(60);
  // The page shown at first is the one of the starting level; start 0 gives the first page.
  Selection sel{start, 60, layoutof(24, screenlayout(24).grid.pageof(start))};
  for (const Click& c : clicks) {
    // Screen columns count from 1, so column 0 is free to stand for a key. Down is used, which
    // also moves the selection by one and so shows that it was acted on.
    const Outcome outcome = c.x == 0 ? dispatch(kKeyDown, sel, levels.get())
                                     : press(MouseClick{c.x, c.y, c.millis}, sel);
    EXPECT_EQ(outcome, c.outcome) << what << ": at " << c.x << "," << c.y << " " << c.millis;
    EXPECT_EQ(sel.num, c.num) << what << ": at " << c.x << "," << c.y << " " << c.millis;
  }
}

TEST(PressTest, SelectsTheEntryUnderThePointerOnThePageShown) {
  const Outcome next = Outcome::next;
  // On 24 rows the grid takes rows 4 to 17, and each grid column is 19 cells followed by one that
  // belongs to no entry, so x 19 hits and x 20, 40 and 80 miss. Column 61, row 17 is the last of
  // four columns: 3 * 14 + 14 is 56. On the second page x 25 would be level 71 and row 8 level 61,
  // both past 60, so the selection stays.
  const struct {
    const char* what;
    int16_t start;
    std::vector<Click> clicks;
  } cases[] = {
      {"first and last cell of an entry",
       0,
       {{1, 4, 0, 1, next}, {18, 17, 2000, 14, next}, {19, 5, 4000, 2, next}}},
      {"beside an entry nothing changes",
       7,
       {{20, 5, 1000, 7, next}, {80, 4, 2000, 7, next}, {40, 4, 3000, 7, next}}},
      {"above and below the grid", 7, {{5, 3, 0, 7, next}, {5, 18, 1000, 7, next}}},
      {"the key help and the field", 7, {{1, 20, 0, 7, next}, {55, 19, 1000, 7, next}}},
      {"the last entry of a full page", 0, {{61, 17, 0, 56, next}}},
      {"the second page", 58, {{1, 4, 0, 57, next}, {25, 4, 1000, 57, next}}},
      {"a blank cell of the last page", 58, {{1, 8, 0, 58, next}}},
      {"a double click plays", 0, {{3, 6, 1000, 3, next}, {12, 6, 1500, 3, Outcome::handoff}}},
      {"a double click on the selected level",
       3,
       {{3, 6, 0, 3, next}, {3, 6, 1, 3, Outcome::handoff}}},
      {"too slow for a double click",
       0,
       {{3, 6, 1000, 3, next}, {3, 6, 1501, 3, next}, {3, 6, 1900, 3, Outcome::handoff}}},
      {"two entries are no double click", 0, {{3, 6, 0, 3, next}, {3, 7, 100, 4, next}}},
      {"a press elsewhere in between",
       0,
       {{3, 6, 0, 3, next}, {20, 6, 100, 3, next}, {3, 6, 200, 3, next}}},
      {"a key in between", 0, {{3, 6, 0, 3, next}, {0, 0, 0, 4, next}, {3, 6, 200, 3, next}}},
      {"a clock that went back", 0, {{3, 6, 1000, 3, next}, {3, 6, 999, 3, next}}},
  };
  // The timing rows rest on what press remembers. 500 ms apart still counts, 501 does not, but the
  // late press becomes the first of a new pair, so one 399 ms after it plays. A press beside an
  // entry or any key forgets the last press, and a negative gap from a clock set back is no double
  // click. Having the level selected already does not replace the first press.
  for (const auto& c : cases) expectpresses(c.start, c.clicks, c.what);
}

// At 160 columns a press in any of the eight grid columns selects its entry,
// on the page shown; the column after the last entry is no entry's.
TEST(PressTest, SelectsInEveryColumnOfAWideGrid) {
  // Eight columns of 14 make 112 levels a page. Column 141 starts the eighth, so row 4 is 7 * 14 +
  // 1, level 99, and on page 2, which starts at 225, it is 323. Row 11 there is 330, the last
  // level, and row 12 would be 331, so level 5 stays selected.
  const struct {
    int x, y;
    int page;
    int16_t num;  // selected afterwards, from level 5
  } cases[] = {
      {141, 4, 0, 99}, {159, 17, 0, 112}, {160, 17, 0, 5},   {140, 4, 0, 5},  {121, 10, 0, 91},
      {81, 4, 0, 57},  {141, 4, 2, 323},  {141, 11, 2, 330}, {141, 12, 2, 5},
  };
  for (const auto& c : cases) {
    // Level 5 is not on page 2, so the rows for that page also show that a press is read against
    // the page shown, not the selected level's.
    Selection sel{5, 330, layoutof(24, c.page, 160)};
    press(MouseClick{c.x, c.y, 0}, sel);
    EXPECT_EQ(sel.num, c.num) << c.x << "," << c.y << " on page " << c.page;
  }
}

// A new size keeps the selection and shows its page; with none, the page
// that holds the first level shown until then.
TEST(RelayoutTest, KeepsTheSelectionAndItsPage) {
  const struct {
    // The page is found from one level: the selected one, or with none the first one shown. Page 5
    // at 56 a page starts with 281, which at 160 a page falls on page 1. In the row without
    // levels, that first level is held to maxnum, so 0 is looked up and page 0 results.
    int rows, cols, maxnum;
    int16_t num;
    int page;  // before
    int newrows, newcols;
    int wantpage;
    int wantcolumns;
  } cases[] = {
      {24, 80, 300, 100, 1, 50, 80, 0, 4},  // 56 a page, then 160
      {50, 80, 300, 161, 1, 24, 80, 2, 4},  // 161 is on 24 rows' page 2 (113-168)
      {50, 80, 300, 0, 1, 24, 80, 2, 4},    // the first shown, 161
      {24, 80, 300, 0, 5, 50, 80, 1, 4},    // 281 on 160 a page
      {24, 80, 60, 0, 1, 11, 80, 14, 4},    // 57 on 4 a page
      {11, 80, 0, 0, 0, 60, 80, 0, 4},
      {24, 80, 300, 300, 5, 24, 80, 5, 4},
      // Wider: 14 a grid column, 112 a page at 160 columns, 70 at 100.
      {24, 80, 300, 150, 2, 24, 160, 1, 8},   // 150 on 113-224
      {24, 160, 300, 150, 1, 24, 100, 2, 5},  // 150 on 141-210
      {24, 100, 300, 150, 2, 24, 80, 2, 4},   // 150 on 113-168
      {24, 160, 300, 0, 1, 24, 99, 2, 4},     // the first shown, 113, on 113-168
      {24, 80, 300, 0, 5, 24, 200, 2, 10},    // 281 on 140 a page
  };
  for (const auto& c : cases) {
    Selection sel{c.num, static_cast<int16_t>(c.maxnum), layoutof(c.rows, c.page, c.cols)};
    relayout(sel, c.newrows, c.newcols);
    const std::string what = std::to_string(c.rows) + "x" + std::to_string(c.cols) + " to " +
                             std::to_string(c.newrows) + "x" + std::to_string(c.newcols) +
                             ", level " + std::to_string(c.num);
    EXPECT_EQ(sel.num, c.num) << what;
    EXPECT_EQ(sel.layout.rows, c.newrows) << what;
    EXPECT_EQ(sel.layout.maxbottom, c.newrows - 5) << what;
    // 99 screen columns still give 4 grid columns and 100 give 5, so a column is added only when
    // all 20 of its cells fit.
    EXPECT_EQ(sel.layout.grid.columns, c.wantcolumns) << what;
    // For example 24 rows by 100 columns: 14 levels in each of 5 grid columns, 70 a page.
    EXPECT_EQ(sel.layout.capacity(), (c.newrows - 10) * c.wantcolumns) << what;
    EXPECT_EQ(sel.layout.page, c.wantpage) << what;
  }
}

// Left and Right jump one grid column, whatever the number of columns; the
// page keys a whole page of them.
TEST(DispatchTest, JumpsFollowTheWidth) {
  const test::List levels = test::numberedlist(300);
  // 24 rows: 14 a grid column; 8 columns at 160, 112 a page.
  Selection sel{20, 300, layoutof(24, 0, 160)};
  // One Selection goes through all the steps. From 20, Right adds 14 twice to reach 48, and PgDn
  // adds 112 to reach 160 on page 1, which holds 113 to 224. Left goes back by 14 and crosses to
  // page 0 between 118 and 104. PgUp from 104 would go below 1 and is held there, and Right at the
  // last level stays at 300.
  const struct {
    uint16_t key;
    int16_t num;
    int page;
  } steps[] = {
      {kKeyRight, 34, 0}, {kKeyRight, 48, 0},  {kKeyPgDn, 160, 1}, {kKeyLeft, 146, 1},
      {kKeyLeft, 132, 1}, {kKeyLeft, 118, 1},  {kKeyLeft, 104, 0}, {kKeyPgUp, 1, 0},
      {kKeyEnd, 300, 2},  {kKeyRight, 300, 2}, {kKeyHome, 1, 0},
  };
  for (const auto& step : steps) {
    dispatch(step.key, sel, levels.get());
    EXPECT_EQ(sel.num, step.num) << std::hex << step.key;
    EXPECT_EQ(sel.layout.page, step.page) << std::hex << step.key;
  }
}

TEST(PressTest, NoLevelsNothingToPress) {
  Selection sel{0, 0, layoutof(24, 0)};
  // Two presses on the same cell 10 ms apart would be a double click on an entry. Here no level is
  // hit, and press returns before it remembers anything, so no hand-off can follow.
  for (const MouseClick click : {MouseClick{1, 4, 0}, MouseClick{1, 4, 10}}) {
    EXPECT_EQ(press(click, sel), Outcome::next);
    EXPECT_EQ(sel.num, 0);
  }
}

TEST(DispatchTest, CtrlLIsTheRepaintKeyAndChangesNothing) {
  // Only the character byte counts, so Ctrl-L is known with or without a scan code, while cursor
  // keys, whose character is 0, are not taken for it.
  EXPECT_TRUE(isrepaint(kKeyCtrlL));
  EXPECT_TRUE(isrepaint(0x000C));
  EXPECT_FALSE(isrepaint(charkey('l')));
  EXPECT_FALSE(isrepaint(kKeyRight));
  const test::List levels = test::numberedlist(60);
  Selection sel{58, 60, layoutof(24, 1)};
  // dispatch itself does nothing visible for this key; the caller asks isrepaint and has the
  // screen drawn again.
  EXPECT_EQ(dispatch(kKeyCtrlL, sel, levels.get()), Outcome::next);
  EXPECT_EQ(sel.num, 58);
  EXPECT_EQ(sel.layout.page, 1);
}

}  // namespace
}  // namespace kvstage

namespace kvstage {
namespace {

// The levels of the find tests, in list order.
test::List findlevels() {
  // The order and the names carry the cases: "cave" is held by levels 1, 3 and 7, one of them in
  // lower case. LVL137 stands before LVL13, so "lvl13" stops at level 4 and only the added dot
  // moves on to 5. "R?.DAT" is there because r and ? act as commands when the line is closed.
  return test::List(test::makelist({{"CAVE1.DAT", 0},
                                    {"ICE1.DAT", 0},
                                    {"cave2.dat", 0},
                                    {"LVL137.DAT", 0},
                                    {"LVL13.DAT", 0},
                                    {"R?.DAT", 0},
                                    {"CAVE3.DAT", 0}}));
}

// Keys: the characters of text typed one by one.
std::vector<uint16_t> typed(std::string_view text) {
  std::vector<uint16_t> out;
  // The cast matters for the UTF-8 case, whose bytes are negative where char is signed.
  for (const char c : text) out.push_back(charkey(static_cast<uint8_t>(c)));
  return out;
}

// Joins typed text and special keys into one sequence; the first part is taken by value, so it can
// be extended and returned. Both arguments are standard library types, so the operator is found
// only by being declared in a namespace around its uses.
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FindTest, KeysWhileTheFindLineIsOpen) {
  const std::vector<uint16_t> slash = {charkey('/')};
  // "/cave" finds 1; Down goes to 3, 7 and round to 1, while Up from 1 wraps to 7. A text without
  // a match only clears matched, so "/cavex" keeps the 1 that "/cave" found. Emptying the text
  // brings back the selection held when '/' was typed, 5 or none. With "lvl137", six Backspaces
  // empty the text, the seventh closes the line and the eighth is an ordinary Backspace. Home,
  // End, PgUp and control characters other than Ctrl-L close the line first and then act as usual,
  // which is how End reaches level 7.
  const struct {
    const char* what;
    int16_t start;
    std::vector<uint16_t> keys;
    int16_t num;       // selected afterwards
    bool open;         // the find line is open afterwards
    bool matched;      // a name holds the text
    std::string text;  // the text afterwards
    Outcome last = Outcome::next;
  } cases[] = {
      {"/ opens an empty line", 2, slash, 2, true, true, ""},
      {"the first match in list order", 5, typed("/cave"), 1, true, true, "cave"},
      {"letters in either case", 0, typed("/CaVe2"), 3, true, true, "CaVe2"},
      {"digits are text", 0, typed("/137"), 4, true, true, "137"},
      {"a longer text, a later level", 0, typed("/lvl13."), 5, true, true, "lvl13."},
      {"r, R and ? are text", 2, typed("/r?"), 6, true, true, "r?"},
      {"no match keeps the selection", 2, typed("/cavex"), 1, true, false, "cavex"},
      {"no match from the start", 2, typed("/x"), 2, true, false, "x"},
      {"Down: the next match", 0, typed("/cave") + std::vector{kKeyDown}, 3, true, true, "cave"},
      {"Down wraps around", 0, typed("/cave") + std::vector{kKeyDown, kKeyDown, kKeyDown}, 1, true,
       true, "cave"},
      {"Up wraps around", 0, typed("/cave") + std::vector{kKeyUp}, 7, true, true, "cave"},
      {"Up and Down with no match", 2, typed("/x") + std::vector{kKeyUp, kKeyDown}, 2, true, false,
       "x"},
      {"a line opened again finds afresh", 0,
       typed("/ice") + std::vector{kKeyHome} + typed("/cave") + std::vector{kKeyUp}, 7, true, true,
       "cave"},
      {"Backspace takes a character back and finds again", 0,
       typed("/cave2") + std::vector{kKeyBackspace}, 1, true, true, "cave"},
      {"Delete does the same", 0, typed("/cavex") + std::vector{kKeyDelete}, 1, true, true, "cave"},
      {"taking back to nothing gives back the selection held", 5,
       typed("/ice") + std::vector{kKeyBackspace, kKeyBackspace, kKeyBackspace}, 5, true, true, ""},
      {"and none where none was held", 0,
       typed("/ice") + std::vector{kKeyBackspace, kKeyBackspace, kKeyBackspace}, 0, true, true, ""},
      {"Backspace on nothing closes the line", 3, slash + std::vector{kKeyBackspace}, 3, false,
       true, ""},
      {"then Backspace acts as usual", 0,
       typed("/lvl137") + std::vector{kKeyBackspace, kKeyBackspace, kKeyBackspace, kKeyBackspace,
                                      kKeyBackspace, kKeyBackspace, kKeyBackspace, kKeyBackspace},
       0, false, true, ""},
      {"Esc closes the line and keeps the selection", 0, typed("/ice") + std::vector{kKeyEsc}, 2,
       false, true, "ice"},
      {"Enter plays the level found", 0, typed("/lvl137") + std::vector{kKeyEnter}, 4, true, true,
       "lvl137", Outcome::handoff},
      {"Enter with nothing selected does nothing", 0, typed("/x") + std::vector{kKeyEnter}, 0, true,
       false, "x"},
      {"Ctrl-L keeps the line open", 0, typed("/ice") + std::vector{kKeyCtrlL}, 2, true, true,
       "ice"},
      {"another key closes the line and acts", 0, typed("/ice") + std::vector{kKeyEnd}, 7, false,
       true, "ice"},
      {"PgUp closes it too", 0, typed("/cave3") + std::vector{kKeyPgUp}, 1, false, true, "cave3"},
      {"a digit after the line closed starts a number", 0,
       typed("/ice") + std::vector{kKeyEsc} + typed("5"), 5, false, true, "ice"},
      {"a control character closes it", 0, typed("/ice") + std::vector<uint16_t>{0x0001}, 2, false,
       true, "ice"},
      {"/ again while open is text", 0, typed("/ice/"), 2, true, false, "ice/"},
      {"/ after the line closed opens it empty", 0, typed("/ice") + std::vector{kKeyEsc} + slash, 2,
       true, true, ""},
      {"a UTF-8 character", 0, typed("/\xc3\xa9"), 0, true, false, "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    const test::List levels = findlevels();
    // The 7 must match the number of entries in findlevels, since dispatch goes by maxnum for End
    // and for digits.
    Selection sel{c.start, 7};
    Outcome last = Outcome::next;
    for (const uint16_t key : c.keys) last = dispatch(key, sel, levels.get());
    EXPECT_EQ(sel.num, c.num) << c.what;
    EXPECT_EQ(sel.find.open, c.open) << c.what;
    EXPECT_EQ(sel.find.matched, c.matched) << c.what;
    // Closing the line leaves its text in place; it is cleared when the line is next opened, so
    // "ice" is still expected after Esc.
    EXPECT_EQ(sel.find.typed.text(), c.text) << c.what;
    // Only the outcome of the last key is kept, which is the one that may hand off.
    EXPECT_EQ(last, c.last) << c.what;
  }
}

TEST(FindTest, EscEndsTheRunOnlyWithTheLineClosed) {
  const test::List levels = findlevels();
  Selection sel{0, 7};
  dispatch(charkey('/'), sel, levels.get());
  // The open line consumes this Esc, so it never reaches the check that ends the run; the next one
  // does.
  EXPECT_EQ(dispatch(kKeyEsc, sel, levels.get()), Outcome::next);
  EXPECT_EQ(dispatch(kKeyEsc, sel, levels.get()), Outcome::shutdown);
}

TEST(FindTest, TheGridFollowsTheLevelFound) {
  const test::List levels = test::numberedlist(300);
  Selection sel{0, 300, layoutof(50, 0)};
  // The digits here are text to look for, not a number being typed, so each character searches
  // again from the first level.
  for (const uint16_t key : typed("/l250.")) dispatch(key, sel, levels.get());
  EXPECT_EQ(sel.num, 250);
  // At 50 rows a page holds 160 levels, so level 250 is on the second page, 161 to 300.
  EXPECT_EQ(sel.layout.page, 1);
}

TEST(FindTest, AClickClosesTheLineAndSelects) {
  const test::List levels = findlevels();
  Selection sel{0, 7, layoutof(24, 0)};
  for (const uint16_t key : typed("/ice")) dispatch(key, sel, levels.get());
  // The text had selected level 2, so level 1 afterwards can only come from the click. It is the
  // first press on that entry and so returns next.
  EXPECT_EQ(press(MouseClick{1, 4, 0}, sel), Outcome::next);
  EXPECT_EQ(sel.num, 1);
  EXPECT_FALSE(sel.find.open);
}

}  // namespace
}  // namespace kvstage
