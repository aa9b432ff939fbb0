// The terminal that libvterm plays, fed bytes as a program writes them.
#include "tests/pty/virtualterminal.h"

#include <gtest/gtest.h>

#include <string>

namespace kvstage::pty {
namespace {

constexpr char kAttributes[] = "\x1b[?1;2c";  // libvterm's device attributes

// Answers go back in the order of the queries, whoever answers them, and
// however the program's writes cut the queries.
struct OrderCase {
  const char* name;
  // Each string is a write() of its own, so the scanner has to carry its state from one to the
  // next.
  std::vector<std::string> writes;
  std::string answers;
};

// googletest finds this by its name and prints the case's name in place of its raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class AnswerOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(AnswerOrder, FollowsTheQueries) {
  // With the kitty protocol on, both libvterm and kitty_ have something to answer.
  VirtualTerminal vt(24, 80, true);
  for (const auto& bytes : GetParam().writes) vt.write(bytes);
  EXPECT_EQ(vt.takeanswers(), GetParam().answers);
  EXPECT_EQ(vt.takeanswers(), "") << "taken once";
}

// "split" cuts after ESC [ and again after a lone ESC. In "brokenoff" the second ESC drops the
// unfinished query, so one answer comes. In "intermediate" the $ is below 0x30 and control()
// ignores the sequence.
INSTANTIATE_TEST_SUITE_P(
    Queries, AnswerOrder,
    ::testing::Values(
        OrderCase{"flagsfirst", {"\x1b[?u\x1b[c"}, std::string("\x1b[?0u") + kAttributes},
        OrderCase{"attributesfirst", {"\x1b[c\x1b[?u"}, std::string(kAttributes) + "\x1b[?0u"},
        OrderCase{"split", {"\x1b[", "?u\x1b", "[c"}, std::string("\x1b[?0u") + kAttributes},
        OrderCase{"textbetween", {"ab\x1b[?ucd\x1b[c"}, std::string("\x1b[?0u") + kAttributes},
        OrderCase{"brokenoff", {"\x1b[?\x1b[?u"}, "\x1b[?0u"},
        OrderCase{"intermediate", {"\x1b[?1$u"}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// As st: the flags query is CSI u, restore the cursor, answered by nothing.
TEST(VirtualTerminal, RestoresTheCursorAtTheFlagsQueryWhereAskedTo) {
  VirtualTerminal vt(24, 80, false);
  vt.restorecursoratquery(true);
  // Saves the cursor at row 3, column 5, then moves to row 10, column 20; the flags query must
  // bring it back. The literal is split because "\x1b7" would be read as a single hex escape.
  vt.write(
      "\x1b[3;5H\x1b"
      "7\x1b[31m\x1b[10;20H\x1b[0m\x1b[?u\x1b[c");
  // The sequence names the row first, cursor() the column.
  EXPECT_EQ(vt.cursor(), (std::pair{5, 3}));
  vt.write("x");
  EXPECT_EQ(vt.cell(5, 3).text, "x");
  EXPECT_EQ(vt.takeanswers(), kAttributes);
}

TEST(VirtualTerminal, FollowsThePrivateModesAndTheAttributeQueries) {
  VirtualTerminal vt(24, 80, false);
  // One sequence sets two modes, so both parameters must be followed.
  vt.write("\x1b[?1000;1006h\x1b[?25l");
  EXPECT_TRUE(vt.decmode(1000));
  EXPECT_TRUE(vt.decmode(1006));
  // The list of modes and the cursor's visibility come by separate ways, control() and libvterm's
  // callback, and have to agree.
  EXPECT_TRUE(vt.decmode(25) == false && !vt.cursorvisible());
  EXPECT_NE(vt.vtermmouse(), 0);
  vt.write("\x1b[?1000l\x1b[?25h");
  EXPECT_FALSE(vt.decmode(1000));
  EXPECT_TRUE(vt.decmode(1006));
  EXPECT_TRUE(vt.decmode(25) && vt.cursorvisible());
  // The third has a prefix and the fourth the parameter 1, so neither is counted.
  vt.write("\x1b[c\x1b[0c\x1b[>c\x1b[1c");
  EXPECT_EQ(vt.attributequeries(), 2) << "only the primary query, CSI c and CSI 0 c";
  vt.write("\x1b[?1049h");
  EXPECT_TRUE(vt.altscreen());
  vt.write("\a\a");
  EXPECT_EQ(vt.bells(), 2);
}

// Keys as the terminal sends them in its present modes.
TEST(VirtualTerminal, SendsKeysAsItsModesSay) {
  VirtualTerminal vt(24, 80, true);
  EXPECT_EQ(vt.key(VTERM_KEY_ESCAPE), "\x1b");
  EXPECT_EQ(vt.key(VTERM_KEY_UP), "\x1b[A");
  EXPECT_EQ(vt.key(VTERM_KEY_PAGEDOWN), "\x1b[6~");
  vt.write("\x1b[?1h");  // application cursor keys
  EXPECT_EQ(vt.key(VTERM_KEY_UP), "\x1bOA");
  // The query comes before the push, so its answer reports flags 0 although flag 1 is in force
  // afterwards.
  vt.write("\x1b[?u\x1b[>1u");  // the answer waits, and keys do not mix with it
  EXPECT_EQ(vt.key(VTERM_KEY_ESCAPE), "\x1b[27u");
  // Goes through libvterm, unlike the Esc above, and so shows that the waiting answer is kept
  // apart.
  EXPECT_EQ(vt.key(VTERM_KEY_DOWN), "\x1bOB");
  EXPECT_EQ(vt.takeanswers(), "\x1b[?0u");
  vt.write("\x1b[=2u");  // flag 1 off
  EXPECT_EQ(vt.key(VTERM_KEY_ESCAPE), "\x1b");
}

TEST(VirtualTerminal, ReadsCellsBackWithTheirLook) {
  VirtualTerminal vt(4, 10, false);
  // Fills columns 1 to 7: A, two characters of several bytes, a space, B and two more spaces. The
  // cursor ends in column 8 and columns 8 to 10 stay unwritten.
  vt.write("\x1b[1;31mA\x1b[0m\xc3\xa9\xe2\x94\x82 \x1b[7;44mB\x1b[0m  ");
  const Cell a = vt.cell(1, 1);
  EXPECT_EQ(a.text, "A");
  EXPECT_EQ(a.first, U'A');
  EXPECT_TRUE(a.bold);
  EXPECT_FALSE(a.defaultfg);
  // SGR 31 is palette index 1, as 44 below is index 4 for the background.
  EXPECT_EQ(a.fgindex, 1);
  EXPECT_TRUE(a.defaultbg);
  EXPECT_EQ(vt.cell(2, 1).text, "\xc3\xa9");
  EXPECT_EQ(vt.cell(3, 1).text, "\xe2\x94\x82");
  EXPECT_EQ(vt.cell(3, 1).first, U'\u2502');
  EXPECT_EQ(vt.cell(4, 1).text, " ");
  EXPECT_EQ(vt.cell(4, 1).first, U' ') << "a space written";
  const Cell blank = vt.cell(9, 1);
  EXPECT_EQ(blank.text, " ");
  EXPECT_EQ(blank.first, 0U) << "never written";
  const Cell b = vt.cell(5, 1);
  EXPECT_TRUE(b.reverse);
  EXPECT_EQ(b.bgindex, 4);
  // The space in column 4 stays, as B follows it; the written spaces after B go along with the
  // blank cells.
  EXPECT_EQ(vt.row(1), "A\xc3\xa9\xe2\x94\x82 B");
  // Three cells, though six bytes: 1, 2 and 3.
  EXPECT_EQ(vt.text(1, 1, 3), "A\xc3\xa9\xe2\x94\x82");
  EXPECT_EQ(vt.cursor(), (std::pair{8, 1}));
  EXPECT_EQ(vt.cell(11, 1).text, "") << "off the screen";
  vt.resize(6, 12);
  EXPECT_EQ(vt.rows(), 6);
  EXPECT_EQ(vt.cols(), 12);
  // The row is now read to column 12, and the added cells are dropped as trailing blanks.
  EXPECT_EQ(vt.row(1), "A\xc3\xa9\xe2\x94\x82 B");
}

}  // namespace
}  // namespace kvstage::pty
