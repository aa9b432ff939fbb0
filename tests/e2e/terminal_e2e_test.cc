// What the selector does with the terminal and the standard streams: the
// closing line on standard output wherever it goes, the terminal given back
// as it was found, and a terminal too small to lay the screen out on.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

constexpr std::string_view kClosing = "Krivolan Stage Selection Aborted.\r\n";

TEST(Terminal, EscGivesTheTerminalBackAsItWasFound) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(5));
  Options o = selector(dir);
  o.output = Output::pty;
  Session s(o);
  const std::string before = modestring(s.startmodes());
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  EXPECT_TRUE(s.altscreen());
  EXPECT_NE(modestring(s.modes()), before) << "the selector reads keys in raw mode";
  s.send("3");
  ASSERT_TRUE(waitfield(s, l, 3));
  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 147);
  EXPECT_FALSE(s.altscreen());
  EXPECT_TRUE(s.cursorvisible());
  EXPECT_EQ(modestring(s.modes()), before);
  // On the terminal the closing line is the first line of the user's own
  // screen, which was blank, in the normal colours.
  EXPECT_EQ(s.row(1), "Krivolan Stage Selection Aborted.") << s.screendump();
  EXPECT_TRUE(s.cell(1, 1).defaultfg);
  EXPECT_FALSE(s.cell(1, 1).bold);
  EXPECT_FALSE(s.cell(1, 1).reverse);
  // The terminal's own output processing adds a CR before the LF.
  EXPECT_NE(s.ptybytes().find("Krivolan Stage Selection Aborted.\r"), std::string::npos);
}

TEST(Terminal, RedirectedOutputGetsOnlyTheClosingLine) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(5));
  Options o = selector(dir);
  o.output = Output::file;
  o.outputfile = dir.path() + "/log";
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  EXPECT_EQ(s.text(1, 4, 18), entry(1, dir.order()[0]));
  EXPECT_EQ(dir.read("log"), "") << "nothing reaches the file before Esc";
  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 147);
  EXPECT_EQ(dir.read("log"), kClosing);
  EXPECT_EQ(s.ptybytes().find("Aborted"), std::string::npos);
  EXPECT_EQ(s.stderrtext(), "");
}

TEST(Terminal, StopSignalGivesTheTerminalBack) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(5));
  Session s(selector(dir));
  const std::string before = modestring(s.startmodes());
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.signal(SIGTERM);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 128 + SIGTERM);
  EXPECT_FALSE(s.altscreen());
  EXPECT_TRUE(s.cursorvisible());
  EXPECT_EQ(modestring(s.modes()), before);
  EXPECT_EQ(s.stdoutbytes(), "");
}

// A resize is no key: the screen is drawn again whole, the selection kept.
TEST(Terminal, ResizeRepaintsAndKeepsTheSelection) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(5));
  const auto names = dir.order();
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("4");
  ASSERT_TRUE(waitfield(s, l, 4));
  s.resize(50, 100);
  ASSERT_TRUE(s.waitfor([&] {
    return s.row(50) == kLastHelpLine && field(s, l) == fieldfor(4) &&
           s.text(1, 4, 18) == entry(1, names[0]) && s.cursor() == l.place(4);
  })) << s.screendump();
  s.send("\x7f");
  ASSERT_TRUE(waitfield(s, l, 0)) << s.screendump();
  leavewithesc(s);
}

// Every cell as the terminal shows it: text, colour and attributes, and the
// cursor.
std::string wholescreen(const Session& s, int rows) {
  std::string shown;
  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const Cell c = s.cell(col, row);
      shown += c.text + std::to_string(c.fgindex) + (c.bold ? "b" : "") + (c.reverse ? "r" : "");
    }
    shown += '\n';
  }
  const auto [col, row] = s.cursor();
  return shown + std::to_string(col) + "," + std::to_string(row);
}

// A terminal that takes the flags query for "restore the cursor" (st) shows
// every frame as one that does not, the keys after the first frame too.
TEST(Terminal, AQueryTakenForACursorRestoreMovesNoFrame) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(30));
  std::string shown[2];
  for (const bool restores : {false, true}) {
    Options o = selector(dir);
    o.restorecursoratquery = restores;
    Session s(o);
    ASSERT_TRUE(waitready(s, l)) << s.screendump();
    for (int k = 1; k <= 26; ++k) {
      s.send(keys::down);
      ASSERT_TRUE(waitfield(s, l, k)) << s.screendump();
    }
    s.send(keys::up);
    ASSERT_TRUE(waitfield(s, l, 25)) << s.screendump();
    shown[restores ? 1 : 0] = wholescreen(s, 50);
    leavewithesc(s);
  }
  EXPECT_EQ(shown[1], shown[0]);
}

struct SmallCase {
  int rows;
  int cols;
};

void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.cols << "x" << c.rows; }

class TooSmall : public testing::TestWithParam<SmallCase> {};

TEST_P(TooSmall, SaysSoOnStandardErrorAndDrawsNothing) {
  const auto [rows, cols] = GetParam();
  GameDir dir(GameDir::numbered(5));
  Options o = selector(dir, rows, cols);
  Session s(o);
  const std::string before = modestring(s.startmodes());
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  const std::string size = std::to_string(cols) + " columns by " + std::to_string(rows) + " rows";
  EXPECT_NE(s.stderrtext().find(size), std::string::npos) << s.stderrtext();
  EXPECT_NE(s.stderrtext().find("80 columns"), std::string::npos) << s.stderrtext();
  EXPECT_NE(s.stderrtext().find("11 rows"), std::string::npos) << s.stderrtext();
  EXPECT_EQ(s.ptybytes(), "");
  EXPECT_EQ(s.stdoutbytes(), "");
  EXPECT_EQ(modestring(s.modes()), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooSmall,
                         testing::Values(SmallCase{50, 79}, SmallCase{10, 80}, SmallCase{24, 40},
                                         SmallCase{5, 20}),
                         [](const auto& p) {
                           return std::to_string(p.param.cols) + "x" + std::to_string(p.param.rows);
                         });

}  // namespace
}  // namespace kvstage::e2e
