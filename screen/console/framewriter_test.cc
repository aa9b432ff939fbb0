/*
 * Checks, byte for byte, what FrameWriter sends for a series of screen changes. The fake codes and
 * palette turn control sequences into short visible tokens, so an expected string reads as a
 * transcript of the terminal's input. Within a test each update is judged against the cells,
 * cursor, colour and character set the update before it left, so the order of the steps matters. A
 * writer built by a test itself needs cleared() first, because until then it has no rows and draws
 * no cell.
 */
#include "screen/console/framewriter.h"

#include <gtest/gtest.h>

namespace kvstage {
namespace {

// Readable stand-ins for a terminal's control sequences.
TerminalCodes fakecodes(bool defaultforeground = true) {
  TerminalCodes codes;
  codes.moveto = [](int row, int col) {
    return "<" + std::to_string(row) + "," + std::to_string(col) + ">";
  };
  codes.foreground = [defaultforeground](int colour) -> std::string {
    // The empty string is how FrameWriter learns that the default colour has no code; setlook then
    // reaches it through the normal sequence.
    if (colour < 0 && !defaultforeground) return "";
    return "{" + std::to_string(colour) + "}";
  };
  codes.clear = "[C]";
  codes.normal = "[N]";
  codes.bold = "[B]";
  codes.linesetin = "[L";
  // This text does not occur within normal, so the writer must assume that turning attributes off
  // leaves the line-drawing set switched on.
  codes.linesetout = "L]";
  codes.hidecursor = "[h]";
  codes.showcursor = "[s]";
  return codes;
}

// 16 colours: PC colour n shows as terminal colour n, 7 as the default.
Palette fakepalette(bool boldbright = false) {
  Palette palette;
  for (int pc = 0; pc < 16; ++pc) {
    if (pc == kNormalColour) continue;
    // With boldbright, PC colour 14 becomes terminal colour 6 in bold, as 14 & 7 is 6.
    palette.looks[pc] = boldbright ? Look{pc & 7, pc >= 8} : Look{pc, false};
  }
  for (int b = 0; b < 256; ++b) palette.glyphs[b] = Glyph{std::string(1, static_cast<char>(b))};
  palette.glyphs[0xB3] = Glyph{"x", true};
  return palette;
}

void write(TextScreen& screen, int x, int y, const std::string& text, uint8_t colour) {
  for (const char c : text) screen.at(x++, y) = Cell{static_cast<uint8_t>(c), colour};
}

class FrameWriterTest : public testing::Test {
 protected:
  FrameWriterTest() { writer.cleared(10, 80); }
  FrameWriter writer{fakecodes(), fakepalette()};
  TextScreen screen{10};
};

TEST_F(FrameWriterTest, SendsOnlyWhatChanged) {
  EXPECT_EQ(writer.update(screen), "") << "a blank screen with the cursor at home";
  write(screen, 3, 2, "AB", 7);
  write(screen, 10, 2, "CD", 12);
  // AB ends at column 4 and CD starts at 9, a gap of 5 cells, one more than is printed over, hence
  // the jump. The closing move returns to the screen's own cursor.
  EXPECT_EQ(writer.update(screen), "<1,2>AB<1,9>{12}CD<0,0>");
  EXPECT_EQ(writer.update(screen), "") << "nothing changed";
  // Column 12 from 1 is 11 from 0, just where the cursor stands after CD, so the last update needs
  // no closing move.
  screen.cursorx = 12;
  screen.cursory = 2;
  writer.update(screen);
  EXPECT_EQ(writer.update(screen), "") << "the cursor is where it was left";
  write(screen, 10, 2, "CD", 10);
  EXPECT_EQ(writer.update(screen), "<1,9>{10}CD") << "a colour change alone resends the cells";
}

TEST_F(FrameWriterTest, BlanksTakeAnyColour) {
  write(screen, 1, 1, "A", 12);
  writer.update(screen);
  write(screen, 1, 1, " ", 12);
  write(screen, 2, 1, "   ", 5);
  screen.cursorx = 1;
  screen.cursory = 1;
  EXPECT_EQ(writer.update(screen), " <0,0>") << "one blank, no colour for it";
}

TEST_F(FrameWriterTest, ShortGapsArePrintedOverLongOnesJumped) {
  screen.cursorx = 40;
  write(screen, 1, 1, "A  B", 3);
  write(screen, 20, 1, "C", 3);
  EXPECT_EQ(writer.update(screen), "{3}A  B<0,19>C<0,39>");
  write(screen, 1, 1, "a", 3);
  write(screen, 4, 1, "b", 3);
  EXPECT_EQ(writer.update(screen), "<0,0>a  b<0,39>") << "unchanged cells between are resent";
  write(screen, 2, 1, "Z", 5);
  write(screen, 1, 1, "q", 3);
  write(screen, 4, 1, "r", 3);
  // Only the blank at column 2 lies between Z and r, and it fits the current colour 5, so it is
  // sent before {3}.
  EXPECT_EQ(writer.update(screen), "<0,0>q{5}Z {3}r<0,39>") << "a blank in between is printed over";
  write(screen, 1, 1, "s", 3);
  write(screen, 3, 1, "t", 3);
  EXPECT_EQ(writer.update(screen), "<0,0>s<0,2>t<0,39>")
      << "a cell of another colour is jumped, not printed over";
}

TEST_F(FrameWriterTest, BoldIsTurnedOffWithEverythingElse) {
  FrameWriter eight(fakecodes(), fakepalette(true));
  eight.cleared(10, 80);
  write(screen, 1, 1, "Y", 14);
  write(screen, 2, 1, "g", 2);
  write(screen, 3, 1, "G", 10);
  write(screen, 4, 1, "n", 7);
  // Leaving bold takes [N], which drops the colour too, so {2} follows it. From g to G only bold
  // is added, and n needs nothing after [N].
  EXPECT_EQ(eight.update(screen), "[B]{6}Y[N]{2}g[B]G[N]n<0,0>");
}

TEST_F(FrameWriterTest, DefaultColourWithoutItsOwnCodeMeansNormal) {
  FrameWriter plain(fakecodes(false), fakepalette());
  plain.cleared(10, 80);
  write(screen, 1, 1, "R", 12);
  write(screen, 2, 1, "n", 7);
  EXPECT_EQ(plain.update(screen), "{12}R[N]n<0,0>");
}

TEST_F(FrameWriterTest, LineGlyphsUseTheLineSet) {
  screen.cursorvisible = false;
  // The space after \xB3 also ends the hex escape, which would otherwise swallow the a.
  write(screen, 1, 1, "\xB3 a\xB3", 14);
  EXPECT_EQ(writer.update(screen), "{14}[Lx L]a[Lx[h]") << "a blank keeps the set it finds";
  EXPECT_EQ(writer.finish(), "[N]L][s]");
  EXPECT_EQ(writer.finish(), "") << "already normal";
}

TEST_F(FrameWriterTest, ClipsToTheTerminalAndSparesItsLastCell) {
  FrameWriter small(fakecodes(), fakepalette());
  small.cleared(3, 20);
  for (int y = 1; y <= 10; ++y) write(screen, 1, y, std::string(80, 'w'), 7);
  const std::string out = small.update(screen);
  // After a row's last column the cursor position counts as unknown, so each following row starts
  // with a move.
  EXPECT_EQ(out, std::string(20, 'w') + "<1,0>" + std::string(20, 'w') + "<2,0>" +
                     std::string(19, 'w') + "<0,0>");
}

TEST_F(FrameWriterTest, RepaintClearsAndDrawsEverything) {
  write(screen, 5, 5, "hello", 12);
  writer.update(screen);
  EXPECT_EQ(writer.repaint(screen, 10, 80), "[N][C]<4,4>{12}hello<0,0>");
}

TEST_F(FrameWriterTest, TheCursorIsShownAndHiddenOnlyWhenThatChanges) {
  screen.cursorvisible = false;
  EXPECT_EQ(writer.update(screen), "[h]");
  EXPECT_EQ(writer.update(screen), "");
  screen.cursorvisible = true;
  EXPECT_EQ(writer.update(screen), "[s]");
  // The bottom right cell is never printed, but the cursor may still be placed there.
  screen.cursorx = 81 - 1;
  screen.cursory = 11 - 1;
  EXPECT_EQ(writer.update(screen), "<9,79>");
}

}  // namespace
}  // namespace kvstage
