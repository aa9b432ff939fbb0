// Finding a level by a few letters of its name with '/', as a player meets
// it: the find line on row 3, the level found selected, Enter playing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

// The number of the level file name in the directory's order.
int numberof(const GameDir& dir, const std::string& name) {
  const std::vector<std::string> order = dir.order();
  // std::find gives end() for a name that isn't there, so an absent name yields one more than the
  // number of levels, not an error. The 1 is added because levels are numbered from 1 while the
  // order counts from 0.
  return static_cast<int>(std::find(order.begin(), order.end(), name) - order.begin()) + 1;
}

// The expected number is looked up with numberof, not taken as 137, because a level's number is
// its place in the directory's order, whatever digits its name holds. Typing lower case against
// upper-case names also shows that the match ignores case.
TEST(Find, TheLevelFoundByNameIsTheOneStarted) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(300, "LVL"));
  placegame(dir);
  const int num = numberof(dir, "LVL137.DAT");
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("/");
  ASSERT_TRUE(waitfind(s, "")) << s.screendump();
  EXPECT_EQ(s.cell(1, 3).fgindex, kYellow);
  // One send per letter, so the search is narrowed key by key; the other tests send their text in
  // one piece.
  for (const char c : std::string("lvl137")) s.send(std::string(1, c));
  ASSERT_TRUE(waitfind(s, "lvl137")) << s.screendump();
  s.settle();  // the rest of the frame
  EXPECT_EQ(field(s, l), fieldfor(num));
  // "Find: " fills columns 1 to 6, so column 7 holds the first letter typed: light grey while
  // something matches, where the label in column 1 is yellow.
  EXPECT_EQ(s.cell(7, 3).fgindex, kLightGrey);
  // Its page is shown, with the level highlighted.
  const int k = (num - 1) % l.capacity;
  EXPECT_EQ(s.text(l.column(k), l.row(k), 18), entry(num, "LVL137.DAT")) << s.screendump();
  // Names end at the entry's 16th column, so the ten characters of LVL137.DAT begin 6 columns in,
  // and this cell is the name's first letter.
  EXPECT_EQ(s.cell(l.column(k) + 6, l.row(k)).fgindex, kLightGreen);
  s.send(keys::enter);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 0) << s.stderrtext();
  EXPECT_EQ(gamearguments(dir), (std::vector<std::string>{"-dat", "LVL137.DAT"}));
}

TEST(Find, EscClosesTheLineAndKeepsTheProgramAndTheSelection) {
  const Layout l(50);
  GameDir dir({"CAVE1.DAT", "ICE1.DAT", "SKY1.DAT"});
  const int num = numberof(dir, "ICE1.DAT");
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("/ICE");
  ASSERT_TRUE(waitfind(s, "ICE")) << s.screendump();
  s.settle();
  EXPECT_EQ(field(s, l), fieldfor(num));
  s.send(keys::esc);
  ASSERT_TRUE(waitfield(s, l, num)) << s.screendump();
  EXPECT_EQ(s.row(3), "") << "the find line is gone";
  // An exit set off by Esc could come just after the line is cleared, so the screen is left to
  // settle before the program is checked to be still running.
  s.settle();
  EXPECT_TRUE(s.running()) << "Esc with the find line open ended the program";
  EXPECT_EQ(field(s, l), fieldfor(num));
  leavewithesc(s);
}

TEST(Find, NoMatchTurnsTheTextRedAndKeepsTheSelection) {
  const Layout l(50);
  GameDir dir({"CAVE1.DAT", "ICE1.DAT", "SKY1.DAT"});
  const int num = numberof(dir, "SKY1.DAT");
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("/sky");
  ASSERT_TRUE(waitfind(s, "sky")) << s.screendump();
  s.send("x");
  ASSERT_TRUE(waitfind(s, "skyx")) << s.screendump();
  ASSERT_TRUE(s.waitfor([&] { return s.cell(7, 3).fgindex == kLightRed; })) << s.screendump();
  s.settle();
  // The text starts in column 7, so column 10 is the x of "skyx": with column 7 checked above,
  // both ends of the text are red.
  EXPECT_EQ(s.cell(10, 3).fgindex, kLightRed);
  EXPECT_EQ(field(s, l), fieldfor(num));
  s.send(keys::backspace);  // a match again
  ASSERT_TRUE(s.waitfor([&] { return s.cell(7, 3).fgindex == kLightGrey; })) << s.screendump();
  // Another key closes the line and acts: Home selects level 1.
  s.send("\x1bOH");
  ASSERT_TRUE(waitfield(s, l, 1)) << s.screendump();
  EXPECT_EQ(s.row(3), "");
  leavewithesc(s);
}

// A paste costs what its effect needs: the text holds a name's longest (12
// bytes), the rest is dropped, and Esc Esc after it leaves at once.
TEST(Find, ALongPasteThenEscEscEndsWithinASecond) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(300, "LVL"));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("/");
  ASSERT_TRUE(waitfind(s, "")) << s.screendump();
  std::string paste;
  for (int i = 0; i < 40000; ++i) paste.push_back(static_cast<char>('a' + i % 26));
  // Taken before the paste is sent, so the limit covers handing over the 40,000 bytes as well as
  // working through them.
  const auto start = Clock::now();
  s.send(paste);
  // The first Esc closes the find line and the second ends the program, hence status 147.
  s.send(std::string(keys::esc) + std::string(keys::esc));
  const auto status = s.waitexit();
  const auto took = std::chrono::duration_cast<Millis>(Clock::now() - start);
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 147);
  EXPECT_LT(took.count(), 1000) << "a 40,000-character paste held the selector up";
  EXPECT_EQ(s.stdoutbytes(), "Krivolan Stage Selection Aborted.\r\n");
}

TEST(Find, TheTextStopsAtTwelveBytes) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3, "LVL"));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("/abcdefghijklmnop");
  ASSERT_TRUE(waitfind(s, "abcdefghijkl")) << s.screendump();
  s.settle();
  EXPECT_EQ(s.row(3), "Find: abcdefghijkl") << "the line stays as it is";
  // Twelve letters from column 7 end in column 18, which leaves the cursor in column 19; the last
  // four of the sixteen sent, "mnop", moved nothing.
  EXPECT_EQ(s.cursor(), std::make_pair(19, 3));
  s.send(keys::esc);  // closes the line
  ASSERT_TRUE(s.waitfor([&] { return s.row(3).empty(); })) << s.screendump();
  leavewithesc(s);
}

// All 30 names match "lev", so the selection goes from 20 to level 1, the first match in the list
// and not the next one after 20. Emptying the text must then bring back 20, the level selected
// before '/' was pressed.
TEST(Find, AnEmptiedTextGivesBackTheSelectionHeldBefore) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(30, "LEV"));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("20");
  ASSERT_TRUE(waitfield(s, l, 20)) << s.screendump();
  s.send("/lev");
  ASSERT_TRUE(waitfind(s, "lev")) << s.screendump();
  // The selection is drawn apart from row 3, so seeing the find text does not prove that the field
  // has changed yet; it gets a wait of its own.
  ASSERT_TRUE(s.waitfor([&] { return field(s, l) == fieldfor(1); })) << s.screendump();
  s.send(keys::backspace);
  s.send(keys::backspace);
  s.send(keys::backspace);
  ASSERT_TRUE(waitfind(s, "")) << s.screendump();
  ASSERT_TRUE(s.waitfor([&] { return field(s, l) == fieldfor(20); })) << s.screendump();
  s.settle();
  EXPECT_EQ(field(s, l), fieldfor(20));
  EXPECT_TRUE(s.row(3).starts_with("Find:")) << "the line stays open";
  s.send(keys::esc);
  // An empty row 3 shows that this Esc went to the find line; the one leavewithesc sends is then
  // free to end the run.
  ASSERT_TRUE(s.waitfor([&] { return s.row(3).empty(); })) << s.screendump();
  leavewithesc(s);
}

}  // namespace
}  // namespace kvstage::e2e
