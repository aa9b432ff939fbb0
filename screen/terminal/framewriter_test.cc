#include "screen/terminal/framewriter.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <utility>

#include "screen/console/cp437.h"
#include "screen/terminal/palette.h"
#include "tests/support/xtermcodes.h"

namespace kvstage {
namespace {

// Readable stand-ins for a terminal's control sequences.
TerminalCodes fakecodes(bool defaultforeground = true) {
  TerminalCodes codes;
  // The one way to move that these codes offer, so every jump in an expected string reads
  // <row,col>, from 0. It costs at least five bytes, which decides whether a gap is jumped or
  // printed over.
  codes.moveto = [](int row, int col) {
    return "<" + std::to_string(row) + "," + std::to_string(col) + ">";
  };
  codes.foreground = [defaultforeground](int colour) -> std::string {
    // An empty string tells the writer that the default colour has no code of its own, so it has
    // to go back to that colour through normal.
    if (colour < 0 && !defaultforeground) return "";
    return "{" + std::to_string(colour) + "}";
  };
  codes.clear = "[C]";
  codes.normal = "[N]";
  codes.bold = "[B]";
  codes.reverse = "[R]";
  codes.linesetin = "[L";
  codes.linesetout = "L]";
  codes.hidecursor = "[h]";
  codes.showcursor = "[s]";
  return codes;
}

// 16 colours: PC colour n shows as terminal colour n, 7 as the default.
Palette fakepalette(bool boldbright = false) {
  Palette palette;
  for (int pc = 0; pc < 16; ++pc) {
    // Colour 7 keeps the Look it was made with, foreground -1, so text in it needs no colour code
    // on a fresh terminal.
    if (pc == kNormalColour) continue;
    // With boldbright, colour 14 becomes terminal colour 6 in bold and colour 10 becomes colour 2
    // in bold; without it each number stands for itself.
    palette.looks[pc] = boldbright ? Look{pc & 7, pc >= 8} : Look{pc, false};
  }
  // Each glyph is sent as its own byte, so text appears unaltered in the expected strings; 0xB3
  // alone is then replaced by one that needs the line-drawing set.
  for (int b = 0; b < 256; ++b) palette.glyphs[b] = Glyph{std::string(1, static_cast<char>(b))};
  palette.glyphs[0xB3] = Glyph{"x", true};
  return palette;
}

// Coordinates count from 1, while the moves in the expected strings count from 0: x 3, y 2 is
// <1,2>. Nothing is clipped here, so the text must fit in the row.
void write(TextScreen& screen, int x, int y, const std::string& text, uint8_t colour) {
  // The cast keeps glyph numbers from 0x80 up right where char is signed.
  for (const char c : text) screen.at(x++, y) = Cell{static_cast<uint8_t>(c), colour};
}

// Each test starts with a writer told that its 10 by 80 terminal is blank with a visible cursor at
// home, and a blank screen of the same height.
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
  // Colour 7 needs no code, so AB follows its move directly. From column 4, where B leaves the
  // cursor, to column 9 takes five blanks or the five bytes of <1,9>; the move is expected. The
  // closing <0,0> puts the cursor back where the screen has it.
  EXPECT_EQ(writer.update(screen), "<1,2>AB<1,9>{12}CD<0,0>");
  EXPECT_EQ(writer.update(screen), "") << "nothing changed";
  screen.cursorx = 12;
  screen.cursory = 2;
  writer.update(screen);
  EXPECT_EQ(writer.update(screen), "") << "the cursor is where it was left";
  write(screen, 10, 2, "CD", 10);
  // No move follows CD: printing it leaves the cursor in column 11, which is cursorx 12.
  EXPECT_EQ(writer.update(screen), "<1,9>{10}CD") << "a colour change alone resends the cells";
}

TEST_F(FrameWriterTest, BlanksTakeAnyColour) {
  write(screen, 1, 1, "A", 12);
  writer.update(screen);
  write(screen, 1, 1, " ", 12);
  // These blanks in colour 5 land on cells that were blank already, so they count as unchanged.
  // Only the blank that replaces A is sent, in whatever colour the pen holds.
  write(screen, 2, 1, "   ", 5);
  screen.cursorx = 1;
  screen.cursory = 1;
  EXPECT_EQ(writer.update(screen), " <0,0>") << "one blank, no colour for it";
}

TEST_F(FrameWriterTest, ShortGapsArePrintedOverLongOnesJumped) {
  screen.cursorx = 40;
  write(screen, 1, 1, "A  B", 3);
  write(screen, 20, 1, "C", 3);
  // After B the cursor is in column 4. Column 19 is 15 blanks away but six bytes by <0,19>, while
  // the two blanks between A and B are cheaper than any move.
  EXPECT_EQ(writer.update(screen), "{3}A  B<0,19>C<0,39>");
  write(screen, 1, 1, "a", 3);
  write(screen, 4, 1, "b", 3);
  EXPECT_EQ(writer.update(screen), "<0,0>a  b<0,39>") << "unchanged cells between are resent";
  write(screen, 2, 1, "Z", 5);
  write(screen, 1, 1, "q", 3);
  write(screen, 4, 1, "r", 3);
  // The blank is printed while the pen is still in colour 5, since it looks the same in every
  // colour; colour 3 comes back just before r.
  EXPECT_EQ(writer.update(screen), "<0,0>q{5}Z {3}r<0,39>") << "a blank in between is printed over";
  write(screen, 1, 1, "s", 3);
  write(screen, 3, 1, "t", 3);
  // Z in colour 5 now stands between the two changes. Printing it again would take {5}Z{3}, seven
  // bytes, against five for <0,2>.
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
  // Bold has no code that ends it alone, so g needs [N], which drops the colour too and makes {2}
  // necessary. G keeps colour 2 and adds just [B]. The last [N] ends bold and brings the default
  // colour in one go.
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
  // The blank after \xB3 also ends the hex escape; an a directly behind it would be read as
  // another hex digit.
  write(screen, 1, 1, "\xB3 a\xB3", 14);
  EXPECT_EQ(writer.update(screen), "{14}[Lx L]a[Lx<0,0>[h]") << "a blank keeps the set it finds";
  // The pen was left in colour 14 and in the line-drawing set with the cursor hidden, so finish()
  // has three things to undo. It records having done so, which makes a second call empty.
  EXPECT_EQ(writer.finish(), "[N]L][s]");
  EXPECT_EQ(writer.finish(), "") << "already normal";
}

TEST_F(FrameWriterTest, ClipsToTheTerminalAndSparesItsLastCell) {
  FrameWriter small(fakecodes(), fakepalette());
  small.cleared(3, 20);
  for (int y = 1; y <= 10; ++y) write(screen, 1, y, std::string(80, 'w'), 7);
  const std::string out = small.update(screen);
  // Each full row ends at the right edge, where a terminal may hold its wrap back, so the next row
  // begins with a move of its own. The bottom row stops at 19 characters, as a character in the
  // last cell can scroll the screen.
  EXPECT_EQ(out, std::string(20, 'w') + "<1,0>" + std::string(20, 'w') + "<2,0>" +
                     std::string(19, 'w') + "<0,0>");
}

TEST_F(FrameWriterTest, RepaintClearsAndDrawsEverything) {
  write(screen, 5, 5, "hello", 12);
  writer.update(screen);
  // {12} is sent again although the pen already had it, because [N] has reset the colour. The
  // blank cells need no bytes after the clear.
  EXPECT_EQ(writer.repaint(screen, 10, 80), "[N][C]<4,4>{12}hello<0,0>");
}

TEST_F(FrameWriterTest, TheCursorIsShownAndHiddenOnlyWhenThatChanges) {
  screen.cursorvisible = false;
  EXPECT_EQ(writer.update(screen), "[h]");
  EXPECT_EQ(writer.update(screen), "");
  screen.cursorvisible = true;
  EXPECT_EQ(writer.update(screen), "[s]");
  // Column 80 of row 10 is the terminal's last cell: it is never drawn, yet the cursor may stand
  // there.
  screen.cursorx = 81 - 1;
  screen.cursory = 11 - 1;
  EXPECT_EQ(writer.update(screen), "<9,79>");
}

TEST_F(FrameWriterTest, AHiddenCursorStillGoesToItsPlace) {
  screen.cursorvisible = false;
  screen.cursorx = 21;
  screen.cursory = 5;
  // The move is sent before the cursor is hidden. The second update sends the move alone, since
  // the cursor is hidden by then.
  EXPECT_EQ(writer.update(screen), "<4,20>[h]");
  screen.cursorx = 41;
  EXPECT_EQ(writer.update(screen), "<4,40>");
}

// Reverse video covers blanks too; leaving it turns every attribute off.
TEST_F(FrameWriterTest, ReverseVideoShowsOnBlanksAndEndsWithNormal) {
  for (int x = 1; x <= 4; ++x) {
    screen.at(x, 1) = Cell{x == 2 ? uint8_t{'A'} : uint8_t{' '}, 10, true};
  }
  write(screen, 5, 1, " b", 12);
  // The blank in column 4 is not reversed and has not changed, so it is jumped: printed with the
  // reversed pen it would show as a block.
  EXPECT_EQ(writer.update(screen), "[R]{10} A  <0,5>[N]{12}b<0,0>");
  for (int x = 1; x <= 4; ++x) screen.at(x, 1).reverse = false;
  EXPECT_EQ(writer.update(screen), " {10}A  <0,0>")
      << "blanks that leave reverse video are written; the pen is no longer reversed";
}

TEST_F(FrameWriterTest, CharactersInUtf8AndTwoColumnsForAWideOne) {
  screen.at(1, 1) = Cell{'?', 7, false, U'\u00E9'};
  screen.at(2, 1) = Cell{'?', 7, false, U'\u65E5'};
  // The right half sends no bytes, as the character before it already fills both columns. That
  // leaves x in column 3 and the cursor in column 4, where cursorx 5 wants it, so no move is
  // needed.
  screen.at(3, 1) = Cell{' ', 7, false, kRightHalf};
  write(screen, 4, 1, "x", 7);
  screen.cursorx = 5;
  EXPECT_EQ(writer.update(screen), "\u00E9\u65E5x");
  write(screen, 3, 1, "yz", 7);
  // A two-column character cannot outlive its right half, which y has just replaced, so its left
  // cell is blanked too and goes out as the blank before yz.
  screen.at(2, 1) = Cell{};
  EXPECT_EQ(writer.update(screen), "<0,1> yz");
}

// A terminal that reads the writer's bytes back, as libvterm shows them.
class Readback {
 public:
  Readback(int rows, int cols) : vt_(vterm_new(rows, cols)), rows_(rows), cols_(cols) {
    vterm_set_utf8(vt_, 1);
    // The screen layer belongs to vt_ and is released with it, so the destructor frees vt_ alone.
    // Copies are deleted because two owners would free it twice.
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Readback() { vterm_free(vt_); }
  Readback(const Readback&) = delete;
  Readback& operator=(const Readback&) = delete;

  void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // As a window resized: libvterm keeps the cells that still fit.
  void resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  struct Shown {
    std::string text;  // UTF-8, " " for an empty cell
    int foreground;    // palette index, -1 for the default
    bool bold;
    int background;
    bool reverse;
  };
  // Stands for the second cell of a two-column character, in text that no single glyph could
  // produce.
  static constexpr const char* kRightHalfText = "(right half)";
  Shown at(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    Shown shown{"", -1, c.attrs.bold != 0, -1, c.attrs.reverse != 0};
    // A zero ends the characters of a cell, but a cell with the full number has no zero, so both
    // limits are needed.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
      shown.text += c.chars[i] == kRightHalf ? kRightHalfText : utf8(c.chars[i]);
    }
    if (shown.text.empty()) shown.text = " ";
    // The default colour carries a flag of its own and must be told apart from a palette entry, so
    // that it reads back as -1, the same value Look uses.
    if (VTERM_COLOR_IS_INDEXED(&c.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) {
      shown.foreground = c.fg.indexed.idx;
    }
    if (VTERM_COLOR_IS_INDEXED(&c.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) {
      shown.background = c.bg.indexed.idx;
    }
    return shown;
  }
  std::pair<int, int> cursor() const {  // row, column, from 0
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row, pos.col};
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_;
  int cols_;
};

// Where the terminal differs from what the screen and palette say it should
// show, or "" where it shows the screen cell for cell: the glyph, its look and
// the background, across the whole terminal, and the cursor.
std::string differences(const Readback& vt, const TextScreen& screen, const Palette& palette,
                        bool lastcellpainted) {
  const int drawn = std::min(vt.cols(), screen.cols());
  for (int row = 0; row < vt.rows(); ++row) {
    for (int col = 0; col < vt.cols(); ++col) {
      const Readback::Shown shown = vt.at(row, col);
      const bool last = row == vt.rows() - 1 && col == vt.cols() - 1;
      Cell cell;
      if (row < screen.rows() && col < drawn) cell = canonical(screen.at(col + 1, row + 1));
      const Glyph& glyph = palette.glyphs[cell.glyph];
      // A glyph from the line-drawing set reads back as its Unicode line.
      std::string text = glyph.lineset ? utf8(cp437unicode(cell.glyph)) : glyph.bytes;
      if (cell.character == kRightHalf) {
        text = Readback::kRightHalfText;
      } else if (cell.character != 0) {
        text = utf8(cell.character);
      }
      const Look look = palette.looks[cell.colour & 0x0F];
      std::ostringstream why;
      // The terminal keeps the look of a character's right half as it was.
      const bool half = cell.character == kRightHalf;
      if (half) cell = Cell{};
      if (shown.text != text) why << "shows '" << shown.text << "' for '" << text << "'";
      if (cell != Cell{} && shown.foreground != look.foreground) {
        why << " in colour " << shown.foreground << " for " << look.foreground;
      }
      if (cell != Cell{} && shown.bold != look.bold) why << (look.bold ? " not bold" : " bold");
      if (!half && shown.reverse != cell.reverse) {
        why << (cell.reverse ? " not reversed" : " reversed");
      }
      if ((!last || lastcellpainted) && shown.background != palette.background) {
        why << " on " << shown.background << " for " << palette.background;
      }
      if (!why.str().empty()) {
        return "(" + std::to_string(col + 1) + ", " + std::to_string(row + 1) + ") " + why.str();
      }
    }
  }
  const std::pair<int, int> cursor{screen.cursory - 1, screen.cursorx - 1};
  if (screen.cursorx <= drawn && screen.cursory <= vt.rows() && vt.cursor() != cursor) {
    return "the cursor at (" + std::to_string(vt.cursor().second + 1) + ", " +
           std::to_string(vt.cursor().first + 1) + ")";
  }
  return "";
}

void text(TextScreen& screen, int x, int y, const std::string& s, uint8_t colour) {
  for (const char c : s) {
    // Unlike write(), drops whatever runs past the right edge.
    if (x <= kColumns) screen.at(x++, y) = Cell{static_cast<uint8_t>(c), colour};
  }
}

// A screen laid out as the selector's: banner, a grid of four columns with
// separators between them, key help and the field, with `highlight` (from 1,
// 0 for none) in light green.
TextScreen selectorlike(int rows, int levels, int highlight, int marked) {
  TextScreen screen(rows);
  // Five rows of help follow this one. With 50 rows it is 45 and a column holds 40 entries; with
  // 25 rows it is 20 and a column holds 15, so at most 60 levels are drawn.
  const int maxbottom = rows - 5;
  const int percolumn = maxbottom - 5;
  text(screen, 1, 1, "Krivolan Stage Selection", 4);
  text(screen, 1, 2, "Choose the level that Krivolan starts with, then press Enter.", 4);
  for (int k = 0; k < std::min(levels, percolumn * 4); ++k) {
    char entry[32];
    // An entry is 3 + 1 + 12 + 1 + 1 = 18 characters, so it ends short of the separator in the
    // 20th column of its block. The longest name, such as LEVEL199.DAT, just fills its 12.
    std::snprintf(entry, sizeof entry, "%3d %12s %c", k + 1,
                  ("LEVEL" + std::to_string(k * 37 % 200) + ".DAT").c_str(),
                  k % marked == 0 ? 'R' : ' ');
    // Entries run down a column before going on to the next: with 40 to a column, k = 41 lands at
    // x 21, y 5.
    text(screen, k / percolumn * 20 + 1, 4 + k % percolumn, entry, k + 1 == highlight ? 10 : 7);
  }
  for (const int col : {20, 40, 60}) {
    for (int row = 4; row < maxbottom - 1; ++row) screen.at(col, row) = Cell{0xB3, 14};
  }
  text(screen, 1, maxbottom, "KEYS:", 14);
  const char* const help[][2] = {{"1 to 9, del: ", "Use to enter level number."},
                                 {"? (shift+/): ", "Randomly select a level."},
                                 {"R: ", "Mark/unmark the highlighted level with R ."},
                                 {"Up, Down: ", "Browse."},
                                 {"Enter: ", "Play the highlighted level."}};
  for (int i = 0; i < 5; ++i) {
    text(screen, 1, maxbottom + 1 + i, help[i][0], 5);
    text(screen, 1 + static_cast<int>(std::string(help[i][0]).size()), maxbottom + 1 + i,
         help[i][1], 3);
  }
  char field[32];
  std::snprintf(field, sizeof field, "Selected Level: %3d", highlight);
  text(screen, 50, maxbottom, field, 12);
  // The field is 19 characters from column 50, so this is the cell right after its number.
  screen.cursorx = 69;
  screen.cursory = maxbottom;
  return screen;
}

// Places cell at (x, y) over `cells` columns as the console does: a
// two-column character that loses one half loses the other.
void place(TextScreen& screen, int x, int y, Cell cell, int cells) {
  for (int k = x; k < x + cells; ++k) {
    const Cell here = screen.at(k, y);
    if (here.character == kRightHalf) {
      screen.at(k - 1, y) = Cell{};
    } else if (here.character != 0 && k < screen.cols() &&
               screen.at(k + 1, y).character == kRightHalf) {
      screen.at(k + 1, y) = Cell{};
    }
  }
  screen.at(x, y) = cell;
  if (cells == 2) screen.at(x + 1, y) = Cell{' ', cell.colour, cell.reverse, kRightHalf};
}

// Screens of random cells and runs, `cols` wide, each a few changes from the
// one before, the cursor anywhere or hidden; with `characters`, reverse video
// and Unicode characters of one and two columns among them.
std::vector<TextScreen> randomscreens(int rows, int count, unsigned seed, bool characters = false,
                                      int cols = kColumns) {
  unsigned state = seed;
  const auto next = [&](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  static constexpr uint8_t kGlyphs[] = {'a', 'Z', '7', ' ', ' ', 0xB3, 0xC4, 0x82, 0x00, 0xDB};
  std::vector<TextScreen> screens;
  TextScreen screen(rows, cols);
  for (int i = 0; i < count; ++i) {
    const int changes = i == 0 ? 60 : 1 + static_cast<int>(next(12));
    for (int c = 0; c < changes; ++c) {
      const int x = 1 + static_cast<int>(next(static_cast<unsigned>(cols)));
      const int y = 1 + static_cast<int>(next(static_cast<unsigned>(rows)));
      Cell cell{kGlyphs[next(sizeof kGlyphs)], static_cast<uint8_t>(next(16))};
      int cells = 1;
      if (characters) {
        static constexpr char32_t kCharacters[] = {0, 0, 0, U'\u00E9', U'\u65E5', U'\U0001F600'};
        cell.reverse = next(3) == 0;
        cell.character = kCharacters[next(6)];
        if (cell.character != 0) cell.glyph = '?';
        if (cell.character >= 0x1000) cells = 2;
      }
      const int length = 1 + static_cast<int>(next(6));
      const bool down = next(3) == 0;  // a run down a column, else along the row
      for (int k = 0; k < length; ++k) {
        const int cx = down ? x : x + k * cells;
        const int cy = down ? y + k : y;
        if (cx + cells - 1 <= cols && cy <= rows) place(screen, cx, cy, cell, cells);
      }
    }
    place(screen, cols, rows, Cell{}, 1);  // the terminal's last cell is never drawn
    screen.cursorvisible = next(4) != 0;
    screen.cursorx = 1 + static_cast<int>(next(static_cast<unsigned>(cols)));
    screen.cursory = 1 + static_cast<int>(next(static_cast<unsigned>(rows)));
    screens.push_back(screen);
  }
  return screens;
}

struct ReadbackCase {
  const char* name;
  int colours;
  bool utf8;
  bool clearpaints;
  int rows;  // of the terminal
  int cols;
};

// Lets GoogleTest print a failing case by its name instead of its raw bytes.
void PrintTo(const ReadbackCase& c, std::ostream* os) { *os << c.name; }

// Runs a whole session for one kind of terminal: one writer and one libvterm go through all the
// screens, so an error in what the writer believes is shown can surface in a later frame.
class FrameWriterReadback : public testing::TestWithParam<ReadbackCase> {
 protected:
  // Feeds each screen's update, then a repaint over scribbles, and checks
  // that the terminal shows every screen cell for cell.
  void expectshown(const std::vector<TextScreen>& screens) {
    const ReadbackCase& c = GetParam();
    const Palette palette = terminalpalette(c.colours, c.utf8, "``qqxx");
    FrameWriter writer(xtermcodes(c.clearpaints), palette);
    Readback vt(c.rows, c.cols);
    writer.cleared(c.rows, c.cols);
    for (size_t i = 0; i < screens.size(); ++i) {
      vt.feed(writer.update(screens[i]));
      const std::string why = differences(vt, screens[i], palette, c.clearpaints);
      // Ends this function at the first screen that differs, as later ones build on it; the
      // calling test still goes on to its next seed.
      ASSERT_EQ(why, "") << "after screen " << i;
    }
    // Changes the terminal behind the writer's back: stray text, bold and colours, reverse video,
    // the line-drawing set and a moved cursor. repaint() must therefore rely on nothing it
    // remembers of the pen.
    vt.feed("\033[1;31;42mscribbles\033[20;5H\033(0xxx\033[7m\033[H");
    vt.feed(writer.repaint(screens.back(), c.rows, c.cols));
    ASSERT_EQ(differences(vt, screens.back(), palette, c.clearpaints), "") << "after a repaint";
    // What the writer leaves is the terminal's normal pen and set.
    vt.feed(writer.finish() + "\033[1;1Hx");
    // With the line-drawing set still on, the x would read back as a vertical line, and any
    // attribute left on would show in this cell.
    const Readback::Shown after = vt.at(0, 0);
    EXPECT_EQ(after.text, "x") << "the line-drawing set is still on";
    EXPECT_EQ(after.foreground, -1);
    EXPECT_EQ(after.background, -1);
    EXPECT_FALSE(after.bold);
    EXPECT_FALSE(after.reverse);
  }
};

TEST_P(FrameWriterReadback, SelectorScreenAndItsHighlightMoves) {
  const int rows = GetParam().rows >= 50 ? 50 : 25;
  std::vector<TextScreen> screens;
  // Covers no highlight, steps to a neighbour, jumps between columns and a number without an
  // entry. With 50 rows, 41 is the top of the second column and 40 the bottom of the first; 200
  // changes the field alone.
  for (const int hi : {0, 1, 2, 3, 41, 40, 200, 0}) {
    screens.push_back(selectorlike(rows, 160, hi, 7));
  }
  screens.push_back(selectorlike(rows, 160, 0, 3));  // marks change
  screens.back().cursorvisible = false;
  expectshown(screens);
}

TEST_P(FrameWriterReadback, RandomScreensReadBackAsDrawn) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The 60-row terminal gets a 50-row screen, so the rows below must read back as blank.
    expectshown(randomscreens(std::min(GetParam().rows, 50), 25, seed));
  }
}

// Characters are drawn only in UTF-8: these are the UTF-8 terminals alone.
class FrameWriterCharacters : public FrameWriterReadback {};

TEST_P(FrameWriterCharacters, RandomScreensWithReverseVideoAndCharacters) {
  for (const unsigned seed : {5u, 6u, 7u, 8u, 9u, 10u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    expectshown(randomscreens(std::min(GetParam().rows, 50), 40, seed, true));
  }
}

// A screen as wide as a terminal wider than 80 columns is drawn whole.
class FrameWriterWide : public FrameWriterReadback {};

TEST_P(FrameWriterWide, RandomScreensAsWideAsTheTerminal) {
  const ReadbackCase& c = GetParam();
  for (const unsigned seed : {11u, 12u, 13u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    expectshown(randomscreens(std::min(c.rows, 50), 25, seed, c.utf8, c.cols));
  }
}

const ReadbackCase kUtf8Terminals[] = {
    {"xterm256", 256, true, true, 50, 80},
    {"wide", 256, true, true, 50, 100},
    {"wider", 16, true, false, 50, 160},
    {"eightbold", 8, true, true, 50, 80},
    {"noclearpaint", 256, true, false, 50, 100},
    {"nocolour", 0, true, true, 50, 80},
    {"tall", 16, true, true, 60, 80},
};
const ReadbackCase kPlainTerminals[] = {
    {"plainlineset", 8, false, false, 25, 80},
    {"nocolourlineset", 0, false, true, 25, 80},
};

std::string casename(const testing::TestParamInfo<ReadbackCase>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Terminals, FrameWriterReadback, testing::ValuesIn(kUtf8Terminals),
                         casename);
INSTANTIATE_TEST_SUITE_P(PlainTerminals, FrameWriterReadback, testing::ValuesIn(kPlainTerminals),
                         casename);
INSTANTIATE_TEST_SUITE_P(Terminals, FrameWriterCharacters, testing::ValuesIn(kUtf8Terminals),
                         casename);

// The terminals wider than 80 columns, all of them UTF-8 ones.
std::vector<ReadbackCase> wideterminals() {
  std::vector<ReadbackCase> wide;
  std::copy_if(std::begin(kUtf8Terminals), std::end(kUtf8Terminals), std::back_inserter(wide),
               [](const ReadbackCase& c) { return c.cols > kColumns; });
  return wide;
}

INSTANTIATE_TEST_SUITE_P(Terminals, FrameWriterWide, testing::ValuesIn(wideterminals()), casename);

// After a change of width alone, the writer sends only what differs from
// what the terminal kept, painting what a painted terminal grew by; a
// change of height (terminals keep different lines) takes a repaint.
// Either way the terminal shows the screen.
TEST(FrameWriterResize, DrawsWhatDiffersFromWhatTheTerminalKept) {
  const struct {
    const char* what;
    int fromrows, fromcols, torows, tocols;
    int cursorrow;  // where the first screen parks the cursor, from 1
    bool kept;
    bool clearpaints;
    int colours;
    bool aswide = false;  // each screen as wide as the terminal, else 80 columns
  } cases[] = {
      {"narrower", 50, 100, 50, 90, 45, true, false, 256},
      {"narrower, the screens as wide", 50, 100, 50, 90, 45, true, false, 256, true},
      {"wider, unpainted, the screens as wide", 50, 100, 50, 160, 45, true, true, 0, true},
      {"narrower, to the screen's width", 50, 100, 50, 80, 10, true, true, 256},
      {"wider, unpainted", 50, 80, 50, 100, 45, true, true, 0},
      {"wider, painted, each row's end cleared", 50, 80, 50, 100, 45, true, true, 256},
      {"wider, painted, the screens as wide", 50, 100, 50, 160, 45, true, true, 256, true},
      {"wider, painted where clearing does not", 50, 80, 50, 100, 45, true, false, 256},
      {"shorter", 50, 80, 48, 80, 45, false, true, 256},
      {"taller", 30, 80, 50, 80, 10, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Palette palette = terminalpalette(c.colours, true, "");
    FrameWriter writer(xtermcodes(c.clearpaints), palette);
    Readback vt(c.fromrows, c.fromcols);
    writer.cleared(c.fromrows, c.fromcols);
    const auto screenof = [&](int rows, int cols, int highlight) {
      if (!c.aswide) return selectorlike(std::min(rows, 50), 160, highlight, 7);
      TextScreen screen = randomscreens(std::min(rows, 50), 1, highlight, false, cols).back();
      // The cell that becomes the last is blank, as the selector leaves it.
      place(screen, std::min(c.fromcols, c.tocols), rows, Cell{}, 1);
      screen.cursorx = 1;
      return screen;
    };
    TextScreen before = screenof(c.fromrows, c.fromcols, 41);
    before.cursory = c.cursorrow;
    vt.feed(writer.update(before));
    ASSERT_EQ(differences(vt, before, palette, c.clearpaints), "");
    vt.resize(c.torows, c.tocols);
    ASSERT_EQ(writer.resized(c.torows, c.tocols), c.kept);
    const TextScreen after = screenof(c.torows, c.tocols, 42);
    const std::string bytes =
        c.kept ? writer.update(after) : writer.repaint(after, c.torows, c.tocols);
    vt.feed(bytes);
    EXPECT_EQ(differences(vt, after, palette, c.clearpaints), "");
    if (c.kept) {
      EXPECT_EQ(bytes.find("\033[2J"), std::string::npos) << "no clear";
    }
    // The terminal may show what it grew by, and what a clear painted after
    // a row's last character, in its own background, whatever the pen: each
    // row's end is cleared in the painted one.
    if (c.kept && c.colours > 0 && c.clearpaints && !c.aswide) {
      size_t cleared = 0;
      for (size_t at = bytes.find("\033[K"); at != std::string::npos;
           at = bytes.find("\033[K", at + 1)) {
        ++cleared;
      }
      EXPECT_EQ(cleared, static_cast<size_t>(c.torows));
    }
  }
}

// Each move is the cheapest the codes offer: from the cursor, from home or
// to the place, along one axis or both, printing over short gaps.
TEST(FrameWriterMoves, TakeTheFewestBytes) {
  // Column 30 to 5 style choices come down to byte counts. From column 75 to 5, \033[6G takes four
  // bytes, a return and five blanks six, and \033[70D five. Sequences count from 1, so row 3,
  // column 2 is \033[4;3H.
  const struct {
    int fromrow, fromcol, torow, tocol;  // from 0
    const char* bytes;
  } cases[] = {
      {5, 10, 5, 0, "\r"},         {5, 10, 6, 10, "\n"},       {5, 10, 6, 0, "\n\r"},
      {5, 10, 5, 12, "  "},        {5, 10, 5, 30, "\033[20C"}, {5, 10, 5, 9, "\b"},
      {5, 10, 5, 4, "\033[6D"},    {5, 10, 4, 10, "\033[A"},   {5, 10, 0, 0, "\033[H"},
      {20, 70, 3, 2, "\033[4;3H"}, {3, 20, 4, 19, "\n\b"},     {5, 10, 40, 10, "\033[35B"},
      {5, 10, 6, 2, "\n\r  "},     {0, 79, 1, 0, "\n\r"},      {2, 5, 0, 5, "\033[2A"},
      {30, 75, 30, 5, "\033[6G"},
  };
  for (const auto& c : cases) {
    FrameWriter writer(xtermcodes(), terminalpalette(256, true, ""));
    writer.cleared(50, 80);
    TextScreen screen(50);
    screen.cursorx = c.fromcol + 1;
    screen.cursory = c.fromrow + 1;
    // Brings the cursor to the starting place; its bytes are not checked. A fresh writer for each
    // case keeps the pen and cells of one from affecting the next.
    writer.update(screen);
    screen.cursorx = c.tocol + 1;
    screen.cursory = c.torow + 1;
    EXPECT_EQ(writer.update(screen), c.bytes)
        << "(" << c.fromcol << ", " << c.fromrow << ") to (" << c.tocol << ", " << c.torow << ")";
  }
}

// A move right along the row is sent at once only where no other way can
// match it: a move to the place as short (here "@" and dots) wins, as
// everywhere.
TEST(FrameWriterMoves, RightAlongTheRowOnlyWhereNothingMatchesIt) {
  const struct {
    int placebytes;
    const char* bytes;
  } cases[] = {{6, "\033[20C"}, {5, "@...."}, {4, "@..."}};
  for (const auto& c : cases) {
    TerminalCodes codes = xtermcodes();
    codes.tocolumn = nullptr;
    codes.moveto = [n = c.placebytes](int, int) {
      return "@" + std::string(static_cast<size_t>(n - 1), '.');
    };
    FrameWriter writer(codes, terminalpalette(256, true, ""));
    writer.cleared(50, 80);
    TextScreen screen(50);
    screen.cursorx = 11;
    screen.cursory = 6;
    writer.update(screen);
    screen.cursorx = 31;
    EXPECT_EQ(writer.update(screen), c.bytes) << "the place in " << c.placebytes << " bytes";
  }
}

TEST(FrameWriterMoves, PrintOverOnlyWhatPrintsTheSame) {
  FrameWriter writer(xtermcodes(), terminalpalette(256, true, ""));
  writer.cleared(50, 80);
  TextScreen screen(50);
  text(screen, 1, 3, "ab", 7);
  text(screen, 4, 3, "c", 12);
  screen.cursorx = 1;
  screen.cursory = 3;
  writer.update(screen);  // the pen is light red after "c"
  screen.cursorx = 3;
  // Moving takes four bytes. Printing the two letters would need a change to grey first, which
  // costs more than it saves.
  EXPECT_EQ(writer.update(screen), "\033[2C") << "\"ab\" in grey is not printed in red";
  screen.cursorx = 5;
  // The two cells from column 2 to 4 fit the pen as it is, so two bytes replace the four of
  // \033[2C.
  EXPECT_EQ(writer.update(screen), " c") << "a blank and \"c\" print as they are in red";
}

// The separators of a grid are one run of one colour, drawn down their
// columns, not a change of colour on either side of each.
TEST(FrameWriterRuns, SeparatorsInOnePass) {
  const Palette palette = terminalpalette(256, true, "");
  FrameWriter writer(xtermcodes(), palette);
  writer.cleared(50, 80);
  const TextScreen screen = selectorlike(50, 160, 0, 7);
  const std::string bytes = writer.update(screen);
  const std::string yellow = xtermcodes().foreground(palette.looks[14].foreground);
  size_t count = 0;
  // Counts how often the colour is switched to, not the cells drawn in it. With 50 rows the
  // separators fill rows 4 to 43 in three columns, 120 cells.
  for (size_t at = bytes.find(yellow); at != std::string::npos; at = bytes.find(yellow, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << "one run for the 120 separator cells, one for KEYS:";
  // Printing a separator moves the cursor one column on, so the step to the next one is a line
  // feed and a backspace.
  EXPECT_NE(bytes.find("\n\b"), std::string::npos) << "down a column, one cell at a time";
}

// A writer shown one screen again and again, untouched after each frame as
// the console does, sends what a writer comparing every row sends.
TEST(FrameWriterTouched, OnlyTouchedRowsAreComparedAndNothingIsMissed) {
  const Palette palette = terminalpalette(256, true, "");
  FrameWriter touched(xtermcodes(true), palette);
  FrameWriter whole(xtermcodes(true), palette);
  touched.cleared(25, 80);
  whole.cleared(25, 80);
  TextScreen screen(25);
  const struct {
    int x, y;
    uint8_t glyph, colour;
  } edits[] = {{1, 1, 'a', 7}, {5, 3, 'b', 12}, {5, 3, ' ', 7}, {80, 24, 'c', 10}, {1, 1, 'd', 7}};
  for (const auto& e : edits) {
    screen.at(e.x, e.y) = Cell{e.glyph, e.colour};
    TextScreen copy(25);  // the same cells, every row touched
    for (int y = 1; y <= 25; ++y) {
      // The screen is read as const because writing access marks rows as touched, and in it only
      // the edited row may be. The copy is written cell by cell for exactly that effect.
      for (int x = 1; x <= kColumns; ++x) copy.at(x, y) = std::as_const(screen).at(x, y);
    }
    EXPECT_EQ(touched.update(screen), whole.update(copy)) << e.x << ", " << e.y;
    // Must follow the update: cleared any earlier, the marks would be gone before the writer saw
    // which row had changed.
    screen.untouch();
    EXPECT_EQ(touched.update(screen), "") << "nothing touched, nothing sent";
  }
}

// On a terminal that blanks in the current colours, one clear paints the
// whole screen; on others every cell is written, but the last.
TEST(FrameWriterBackground, PaintedOnceBeforeTheFirstFrame) {
  const Palette palette = terminalpalette(256, true, "");
  FrameWriter painting(xtermcodes(true), palette);
  painting.cleared(25, 90);
  TextScreen blank(25);
  // The background is set before the clear, which then fills the whole terminal with it, the
  // columns beyond the screen included.
  EXPECT_EQ(painting.update(blank), "\033[40m\033[H\033[2J");
  EXPECT_EQ(painting.update(blank), "");
  FrameWriter writing(xtermcodes(false), palette);
  writing.cleared(25, 90);
  const std::string bytes = writing.update(blank);
  // Every cell but the last is written once, 2,249 blanks, also in the columns to the right of the
  // screen. A gap crossed by printing a second time would raise the count.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), ' '), 25 * 90 - 1);
  EXPECT_EQ(bytes.find("\033[2J"), std::string::npos);
  // Text is drawn in the same pass as the blanks around it: no cell twice.
  TextScreen text(25);
  for (int x = 1; x <= 30; ++x) text.at(x, 3) = Cell{'#', 14};
  text.at(70, 3) = Cell{'#', 14};
  FrameWriter once(xtermcodes(false), palette);
  once.cleared(25, 90);
  const std::string drawn = once.update(text);
  EXPECT_EQ(
      std::count(drawn.begin(), drawn.end(), ' ') + std::count(drawn.begin(), drawn.end(), '#'),
      25 * 90 - 1);
  // 30 in the run and one at column 70; the rest of the 2,249 are blanks.
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '#'), 31);
  FrameWriter plain(xtermcodes(true), terminalpalette(0, true, ""));
  plain.cleared(25, 90);
  EXPECT_EQ(plain.update(blank), "") << "without colours the terminal's own background stays";
}

}  // namespace
}  // namespace kvstage
