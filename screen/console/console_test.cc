/*
 * Checks the console against a scripted terminal, mostly by reading the screen it keeps in memory
 * after some writes. One group covers taking the terminal over and giving it back, with the size,
 * colour and error that each leaves. The table tests draw the same thing twice, by a bulk write
 * and by a plain one, on two consoles that must end up alike. The fixture's tests pin the cursor
 * rules, two-column characters, scrolling and formatted text, and the last one checks when a frame
 * goes out.
 */
#include "screen/console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/screentext.h"
#include "tests/support/scriptedterminal.h"

namespace kvstage {
namespace {

// Whether two consoles hold the same 80x25 screen, cell for cell, and the
// same cursor; the first difference says where.
testing::AssertionResult samescreens(const Console& a, const Console& b) {
  // Positions count from 1. The size is fixed, so both consoles must have at least 25 rows;
  // columns are never fewer than 80.
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      if (!(a.screen().at(x, y) == b.screen().at(x, y))) {
        return testing::AssertionFailure() << "the cells at " << x << "," << y << " differ";
      }
    }
  }
  if (a.screen().cursorx != b.screen().cursorx || a.screen().cursory != b.screen().cursory) {
    return testing::AssertionFailure() << "the cursors differ";
  }
  return testing::AssertionSuccess();
}

// A console of 25 rows, already entered, for each test. The terminal is declared before the
// console because the console holds a reference to it: it is built first and destroyed last.
class ConsoleTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running on a console that was never entered.
  void SetUp() override { ASSERT_TRUE(con.enter()); }

  std::string text(int y, int from, int length) const {
    return rowtext(con.screen(), y, from, length);
  }
  int x() const { return con.screen().cursorx; }
  int y() const { return con.screen().cursory; }

  ScriptedTerminal term{25};
  Console con{term};
};

TEST(TallModeTest, TakesEveryRowOfTheTerminal) {
  const struct {
    int terminal;
    // The row count is taken as it is, with no least value as the columns have: 11 rows stay 11.
    int rows;
  } cases[] = {{200, 200}, {60, 60}, {50, 50}, {49, 49}, {43, 43}, {25, 25}, {24, 24}, {11, 11}};
  for (const auto& c : cases) {
    ScriptedTerminal term(c.terminal);
    Console con(term);
    ASSERT_TRUE(con.enter());
    text_info ti{};
    con.gettextinfo(&ti);
    EXPECT_EQ(ti.screenheight, c.rows) << "terminal of " << c.terminal << " rows";
  }
}

TEST(TallModeTest, RefusedTerminalLeavesNothingShown) {
  ScriptedTerminal term(50);
  term.refuse(Failure{ERANGE, FailStep::size}, "too small");
  Console con(term);
  // A refused enter returns before it marks the console as shown or takes a size, and keeps the
  // terminal's failure for error().
  EXPECT_FALSE(con.enter());
  EXPECT_EQ(con.error().error, ERANGE);
  EXPECT_EQ(con.error().step, FailStep::size);
  EXPECT_EQ(con.explain(con.error()), "too small");
  EXPECT_FALSE(term.entered());
}

// enter and leave are the tall mode and mode 3 by name.
TEST(TallModeTest, EnterTakesTheTerminalAndLeaveGivesItBackOnce) {
  ScriptedTerminal term(43);
  Console con(term);
  ASSERT_TRUE(con.enter());
  EXPECT_TRUE(term.entered());
  EXPECT_EQ(con.screen().rows(), 43);
  con.leave();
  // The second leave finds nothing shown, so it only resets the screen in memory and the terminal
  // is not left twice.
  con.leave();
  EXPECT_EQ(term.leaves(), 1);
  EXPECT_EQ(con.screen().rows(), 25);
  // After a leave the terminal is asked again, which brings back its 43 rows in place of the 25
  // left in memory.
  ASSERT_TRUE(con.enter());
  EXPECT_EQ(con.screen().rows(), 43);
}

TEST(TallModeTest, LeavingResetsTheColour) {
  ScriptedTerminal term(50);
  Console con(term);
  ASSERT_TRUE(con.enter());
  con.textcolor(12);
  con.leave();
  con.leave();
  EXPECT_EQ(term.leaves(), 1);
  text_info ti{};
  con.gettextinfo(&ti);
  EXPECT_EQ(ti.screenheight, 25);
  // Drawing still works after leave, on the screen in memory; colour 12 would show here if the
  // resize in leave had kept it.
  con.cprintf("x");
  EXPECT_EQ(con.screen().at(1, 1).colour, kNormalColour) << "leaving resets the colour";
}

TEST_F(ConsoleTest, WritesAtTheCursorInTheCurrentColour) {
  con.gotoxy(10, 3);
  con.textcolor(12);
  // The widths add up to 3 + 1 + 12 + 1 + 1 = 18 cells, columns 10 to 27, which leaves the cursor
  // at 28.
  con.cprintf("%3d %12s %c", 7, "A.DAT", 'R');
  EXPECT_EQ(text(3, 10, 18), "  7        A.DAT R");
  EXPECT_EQ(con.screen().at(10, 3).colour, 12);
  EXPECT_EQ(con.screen().at(27, 3).colour, 12);
  EXPECT_EQ(x(), 28);
  EXPECT_EQ(con.screen().at(9, 3), Cell{}) << "nothing before the cursor is touched";
}

TEST_F(ConsoleTest, LineFeedReturnBackspaceAndBellMoveTheCursorAsOnDos) {
  con.gotoxy(5, 2);
  // After "ab" the cursor is at column 7, and the line feed moves only the row, so "cd" starts at
  // column 7 of row 3.
  con.cprintf("ab\ncd");
  EXPECT_EQ(text(2, 5, 2), "ab");
  EXPECT_EQ(text(3, 7, 2), "cd") << "a line feed keeps the column";
  con.cprintf("\r");
  EXPECT_EQ(x(), 1);
  con.cprintf("\b\bX");
  EXPECT_EQ(text(3, 1, 1), "X") << "backspace stops at column 1";
  // Y goes to column 2, the backspace returns there and Z replaces it, which leaves the cursor at
  // 3 for the bell check below.
  con.cprintf("Y\bZ");
  EXPECT_EQ(text(3, 2, 1), "Z") << "backspace moves left without erasing";
  con.cprintf("\a");
  EXPECT_EQ(term.beeps(), 1);
  EXPECT_EQ(x(), 3) << "a beep does not move the cursor";
}

TEST_F(ConsoleTest, GlyphsOfControlBytesAreWrittenAsGlyphs) {
  con.gotoxy(5, 2);
  for (const uint8_t b : {uint8_t{7}, uint8_t{8}, uint8_t{10}, uint8_t{13}, uint8_t{0xB3}}) {
    // putglyph stores the cell directly, past the switch that acts on line feeds, returns, bells
    // and backspaces, so five bytes fill columns 5 to 9.
    con.putglyph(b);
  }
  EXPECT_EQ(text(2, 5, 5), "\a\b\n\r\xB3");
  EXPECT_EQ(x(), 10);
  EXPECT_EQ(y(), 2);
  EXPECT_EQ(term.beeps(), 0);
}

// A two-column character covers the cell right of it; writing over either
// half leaves no half of it behind.
TEST_F(ConsoleTest, TwoColumnCharactersKeepBothHalvesOrNone) {
  const auto character = [&](int x) { return con.screen().at(x, 1).character; };
  con.textcolor(10);
  con.gotoxy(1, 1);
  con.putcharacter(U'\u65E5', 2);
  con.putcharacter(U'\u00E9', 1);
  EXPECT_EQ(character(1), U'\u65E5');
  EXPECT_EQ(character(2), kRightHalf);
  EXPECT_EQ(character(3), U'\u00E9');
  EXPECT_EQ(con.screen().at(2, 1).colour, 10);
  EXPECT_EQ(x(), 4);
  con.gotoxy(2, 1);
  con.putch('x');  // over the right half
  // The half left over becomes a blank in the colour it had, so a colour other than the normal one
  // is needed to tell this from a cleared cell.
  EXPECT_EQ(con.screen().at(1, 1), (Cell{' ', 10}));
  EXPECT_EQ(text(1, 2, 1), "x");
  con.gotoxy(5, 1);
  con.putcharacter(U'\u65E5', 2);
  con.gotoxy(5, 1);
  con.putch('y');  // over the left half
  EXPECT_EQ(character(5), 0U);
  EXPECT_EQ(con.screen().at(6, 1), (Cell{' ', 10}));
  con.gotoxy(7, 1);
  con.putcharacter(U'\u65E5', 2);
  con.gotoxy(6, 1);
  // The new character takes columns 6 and 7 and the old one held 7 and 8, so the pair must be
  // broken at the second column written too, or column 8 would keep a lone right half.
  con.putcharacter(U'\u672C', 2);  // straddles the old one
  EXPECT_EQ(character(6), U'\u672C');
  EXPECT_EQ(character(7), kRightHalf);
  EXPECT_EQ(con.screen().at(8, 1), (Cell{' ', 10}));
  con.gotoxy(80, 2);
  // Column 80 gets a blank instead, which wraps the cursor to row 3 before the character is
  // stored.
  con.putcharacter(U'\u65E5', 2);  // not in the last column: on the next row
  EXPECT_EQ(con.screen().at(1, 3).character, U'\u65E5');
  EXPECT_EQ(con.screen().at(80, 2).character, 0U);
}

// Glyphs written at once leave the screen and the cursor as written one by
// one: over two-column characters, up to the row's end, and past it.
TEST(GlyphRunTest, IsTheGlyphsOneByOne) {
  // The cases take both ways through putglyphs. A run that fits its row and meets no Unicode
  // character is copied in bulk; the others fall back to single glyphs. Ten bytes from column 75
  // put six on the row and four on the next, and on row 25 that wrap scrolls the screen.
  const struct {
    const char* what;
    int x, y;
    std::string_view bytes;
    bool wide;  // a two-column character at columns 10-11 of the row first
  } cases[] = {
      {"inside a row", 5, 3, "  1 LEVEL.DAT", false},
      {"up to the row's end", 70, 3, "0123456789", false},
      {"past the row's end", 75, 3, "0123456789", false},
      {"past the last row", 75, 25, "0123456789", false},
      {"over a character's right half", 11, 3, "ab", true},
      {"over a character's left half", 9, 3, "ab", true},
      {"control bytes", 1, 3, std::string_view("\n\r\a\b\0x", 6), false},
      {"nothing", 5, 3, "", false},
  };
  for (const auto& c : cases) {
    ScriptedTerminal term(25);
    Console atonce(term);
    Console onebyone(term);
    for (Console* con : {&atonce, &onebyone}) {
      ASSERT_TRUE(con->enter());
      con->textcolor(12);
      if (c.wide) {
        con->gotoxy(10, c.y);
        con->putcharacter(U'\u4e00', 2);
      }
      con->gotoxy(c.x, c.y);
      // Turned on after the two-column character, so that the run differs from it and the reverse
      // flag packed into the bulk cells is compared as well.
      con->reversevideo(true);
    }
    atonce.putglyphs(c.bytes);
    for (const char b : c.bytes) onebyone.putglyph(static_cast<uint8_t>(b));
    EXPECT_TRUE(samescreens(atonce, onebyone)) << c.what;
  }
}

// A column of glyphs leaves the screen and the cursor as putglyph on each
// row in turn, stopping at the screen's last row.
TEST(GlyphColumnTest, IsTheGlyphsRowByRow) {
  // Nine rows from row 20 would end at 28 and are cut at 25. In column 80 the cursor must wrap
  // only once, after the last glyph, to column 1 of row 7. With n at 0, neither the cells nor the
  // cursor may change.
  const struct {
    const char* what;
    int x, y, n;
    bool wide;  // a two-column character at columns 10-11 of rows 4 and 6 first
  } cases[] = {
      {"inside the screen", 20, 4, 10, false},
      {"down to the last row", 40, 20, 6, false},
      {"past the last row", 40, 20, 9, false},
      {"in the last column", 80, 3, 4, false},
      {"over characters' right halves", 11, 3, 5, true},
      {"over characters' left halves", 10, 3, 5, true},
      {"no row", 5, 3, 0, false},
  };
  for (const auto& c : cases) {
    ScriptedTerminal term(25);
    Console atonce(term);
    Console onebyone(term);
    for (Console* con : {&atonce, &onebyone}) {
      ASSERT_TRUE(con->enter());
      con->textcolor(14);
      for (const int row : {4, 6}) {
        if (!c.wide) continue;
        con->gotoxy(10, row);
        con->putcharacter(U'\u4e00', 2);
      }
      con->gotoxy(c.x, c.y);
    }
    atonce.putcolumn(0xB3, c.n);
    // The rows must be cut here as well: gotoxy ignores row 26, so a further glyph would land
    // beside the last one instead of being dropped.
    const int last = std::min(25, c.y + c.n - 1);
    for (int row = c.y; row <= last; ++row) {
      onebyone.gotoxy(c.x, row);
      onebyone.putglyph(0xB3);
    }
    EXPECT_TRUE(samescreens(atonce, onebyone)) << c.what;
  }
}

// Text put as it is leaves the screen and the cursor as cprintf("%s") does.
TEST(PutTextTest, IsTheTextAsPrinted) {
  // cputs cuts the text at line feeds, returns, bells and backspaces and writes the pieces between
  // as runs, while cprintf handles each byte in turn. In "ab\bc\ad" the c replaces the b, giving
  // "acd". An escape byte is drawn as a glyph and starts no sequence.
  const struct {
    const char* what;
    int x, y;
    const char* text;
  } cases[] = {
      {"a line", 5, 3, "Krivolan Stage Selection"},
      {"line feeds and returns", 5, 3, "KEYS:\n\r1 to 9\n\rdel\rR"},
      {"a bell and a backspace", 5, 3, "ab\bc\ad"},
      {"other control bytes as glyphs", 5, 3, "a\x01\x1b[m"},
      {"past the row's end", 75, 3, "0123456789\n"},
      {"past the last row", 70, 25, "0123456789\n\rxyz"},
      {"nothing", 5, 3, ""},
  };
  for (const auto& c : cases) {
    ScriptedTerminal term(25);
    Console put(term);
    Console printed(term);
    for (Console* con : {&put, &printed}) {
      ASSERT_TRUE(con->enter());
      con->textcolor(11);
      con->gotoxy(c.x, c.y);
    }
    put.cputs(c.text);
    printed.cprintf("%s", c.text);
    EXPECT_TRUE(samescreens(put, printed)) << c.what;
  }
}

TEST_F(ConsoleTest, ReverseVideoHoldsUntilTurnedOffOrTheModeChanges) {
  con.gotoxy(1, 1);
  con.reversevideo(true);
  con.cprintf("a ");
  con.putcharacter(U'\u65E5', 2);
  con.reversevideo(false);
  con.cprintf("b");
  // Columns 3 and 4 are the two halves of one character; the right half must carry the flag too.
  for (int x = 1; x <= 4; ++x) EXPECT_TRUE(con.screen().at(x, 1).reverse) << x;
  EXPECT_FALSE(con.screen().at(5, 1).reverse);
  con.reversevideo(true);
  // Entering while already shown does not take the terminal again, but it still resets the screen,
  // the colour and reverse video.
  con.enter();
  con.cprintf("c");
  EXPECT_FALSE(con.screen().at(1, 1).reverse);
}

TEST_F(ConsoleTest, AResizeGivesABlankScreenOfTheNewHeight) {
  con.gotoxy(5, 5);
  con.textcolor(12);
  con.reversevideo(true);
  con.cprintf("old");
  // Sizes above and below the first one, each starting from what the round before wrote: the "n"
  // must be gone after the next resize.
  for (const int rows : {60, 10, 24}) {
    con.resize(rows);
    EXPECT_EQ(con.screen().rows(), rows);
    for (int y = 1; y <= rows; ++y) ASSERT_EQ(rowtext(con.screen(), y), std::string(80, ' ')) << y;
    EXPECT_EQ(x(), 1);
    EXPECT_EQ(y(), 1);
    con.cprintf("n");
    EXPECT_EQ(con.screen().at(1, 1), (Cell{'n', kNormalColour})) << "normal colour, no reverse";
  }
}

TEST_F(ConsoleTest, EveryOtherByteIsAGlyph) {
  con.gotoxy(1, 1);
  con.cprintf("%c%c%c", 0, 0x1B, 0xB3);
  EXPECT_EQ(con.screen().at(1, 1).glyph, 0x00);
  EXPECT_EQ(con.screen().at(2, 1).glyph, 0x1B);
  EXPECT_EQ(con.screen().at(3, 1).glyph, 0xB3);
  // 0x1B3 & 0xFF is 0xB3.
  con.putch(0x1B3);  // only the low 8 bits count
  EXPECT_EQ(con.screen().at(4, 1).glyph, 0xB3);
}

TEST_F(ConsoleTest, WrapsAfterColumn80AndScrollsAtTheBottom) {
  con.gotoxy(79, 1);
  // The a and b take columns 79 and 80; the cursor wraps at once after the b, so the c starts row
  // 2.
  con.cprintf("abc");
  EXPECT_EQ(text(1, 79, 2), "ab");
  EXPECT_EQ(text(2, 1, 1), "c");
  con.gotoxy(1, 25);
  con.cprintf("last");
  // Set between the text and the line feed, to show that the new row takes the colour at the time
  // of the scroll and not that of the text above it.
  con.textcolor(5);
  con.cprintf("\n");
  EXPECT_EQ(text(24, 1, 4), "last") << "the screen moved up one row";
  EXPECT_EQ(con.screen().at(1, 25), (Cell{' ', 5})) << "the new row is blank in the current colour";
  EXPECT_EQ(y(), 25);
}

TEST_F(ConsoleTest, PositionsOutsideTheScreenAreIgnored) {
  con.gotoxy(4, 4);
  // One bad coordinate voids the whole move: (81, 1) must not even change the row to 1.
  for (const auto& [px, py] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-3, -3}}) {
    con.gotoxy(px, py);
    EXPECT_EQ(x(), 4);
    EXPECT_EQ(y(), 4);
  }
}

TEST_F(ConsoleTest, ClearScreenBlanksInTheCurrentColourAndHomes) {
  con.gotoxy(30, 9);
  con.cprintf("junk");
  con.textcolor(3);
  con.clrscr();
  EXPECT_EQ(con.screen().at(30, 9), (Cell{' ', 3}));
  EXPECT_EQ(x(), 1);
  EXPECT_EQ(y(), 1);
}

TEST_F(ConsoleTest, LongFormattedText) {
  const std::string longtext(300, 'q');
  con.gotoxy(1, 1);
  con.cprintf("%s", longtext.c_str());
  // 300 = 3 * 80 + 60, so the text ends on row 4 with the cursor at column 61. It is also longer
  // than cprintf's 256-byte buffer.
  EXPECT_EQ(text(4, 1, 60), std::string(60, 'q')) << "300 characters fill three rows and 60 more";
  EXPECT_EQ(x(), 61);
}

TEST_F(ConsoleTest, TextOfAnyLengthIsWrittenWhole) {
  // The glyph k places after the top left corner.
  const auto glyph = [&](int k) {
    return con.screen().at(k % kColumns + 1, k / kColumns + 1).glyph;
  };
  // Lengths on both sides of cprintf's 256-byte buffer: 255 still fits with its terminator, while
  // 256 needs the second pass. The longest, 1000, ends on row 13, so nothing scrolls and the
  // positions hold.
  for (const int length : {1, 200, 254, 255, 256, 257, 258, 1000}) {
    con.clrscr();
    const std::string text(static_cast<size_t>(length - 1), 'q');
    // The NUL counts in length: for 257 it is at k = 256, column 17 of row 4, and the cursor ends
    // at column 18. A blank cell there would not pass for it.
    con.cprintf("%s%c", text.c_str(), 0);  // a NUL last: the length ends the text
    int qs = 0;
    for (int k = 0; k < length - 1; ++k) qs += glyph(k) == 'q' ? 1 : 0;
    EXPECT_EQ(qs, length - 1) << length;
    EXPECT_EQ(glyph(length - 1), 0) << length;
    EXPECT_EQ(x(), length % kColumns + 1) << length;
    EXPECT_EQ(y(), length / kColumns + 1) << length;
  }
}

// Reading input shows nothing: a frame goes out only when presented.
TEST_F(ConsoleTest, PresentShowsTheScreenAndReadingPassesWhatCameOn) {
  const InputEvent events[] = {KeyPress{0x1C0D}, MouseClick{3, 4, 99}, StopSignal{15},
                               SuspendRequest{}, Resize{30, 100}};
  for (const InputEvent& event : events) term.arrive(event);
  con.gotoxy(2, 2);
  con.cprintf("seen");
  con._setcursortype(0);
  // The events come back unchanged and in order. The console does not act on them: a Resize read
  // here leaves its screen as it is until resize is called.
  for (const InputEvent& event : events) EXPECT_EQ(con.readinput(), event);
  EXPECT_FALSE(term.lastshown().has_value());
  con.present();
  ASSERT_TRUE(term.lastshown().has_value());
  // The string counts from 0 and columns from 1, so offset 1 is column 2.
  EXPECT_EQ(rowtext(*term.lastshown(), 2).substr(1, 4), "seen");
  EXPECT_FALSE(term.lastshown()->cursorvisible);
}

}  // namespace
}  // namespace kvstage
