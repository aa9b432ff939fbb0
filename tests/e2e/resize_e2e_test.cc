// The screen follows the window: every resize lays it out again for the new
// height, a terminal too small gets one line that says so, and on the way
// out the selector's screen is cleared, alternate screen or not.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

// The rows that hold anything, blanks at their ends dropped.
std::vector<std::string> nonblankrows(const Session& s) {
  std::vector<std::string> rows;
  for (int r = 1; r <= s.rows(); ++r) {
    if (!s.row(r).empty()) rows.push_back(s.row(r));
  }
  return rows;
}

// The selector screen laid out for `l` with level num selected: key help on
// the last rows, separators from row 4 to maxbottom - 2 and nowhere else,
// the level in the bar with the cursor hidden on it, and nothing of another
// layout.
bool laidout(const Session& s, const Layout& l, int num) {
  if (s.row(l.height) != kLastHelpLine || s.text(1, l.maxbottom, 5) != "KEYS:") return false;
  if (s.text(50, l.maxbottom, 19) != fieldfor(num)) return false;
  for (const int col : {20, 40, 60}) {
    for (int r = 1; r <= l.height; ++r) {
      const bool line = r >= 4 && r <= l.maxbottom - 2;
      if ((s.cell(col, r).text == "│") != line) return false;
    }
  }
  const auto [x, y] = l.place(num);
  if (!s.cell(x, y).reverse || !s.cell(x + 18, y).reverse || s.cursor() != std::pair{x, y}) {
    return false;
  }
  const std::string dump = s.screendump();
  return dump.find("KEYS:") == dump.rfind("KEYS:") && !s.cursorvisible();
}

TEST(Resize, LaysTheScreenOutAgainAndKeepsTheSelection) {
  GameDir dir(GameDir::numbered(300));
  Session s(selector(dir, 24));
  ASSERT_TRUE(waitready(s, Layout(24))) << s.screendump();
  s.send("100");
  ASSERT_TRUE(waitfield(s, Layout(24), 100)) << s.screendump();
  ASSERT_TRUE(laidout(s, Layout(24), 100)) << s.screendump();
  for (const int rows : {50, 30}) {
    s.resize(rows, 80);
    const Layout l(rows);
    ASSERT_TRUE(s.waitfor([&] { return laidout(s, l, 100); })) << rows << " rows\n"
                                                               << s.screendump();
    const int first = (100 - 1) / l.capacity * l.capacity + 1;
    const std::string pageline = "Levels " + std::to_string(first) + "-" +
                                 std::to_string(first + l.capacity - 1) + " of 300";
    EXPECT_EQ(s.row(3), std::string(49, ' ') + pageline) << s.screendump();
  }
  // Too small: one line, and keys but Esc do nothing.
  s.resize(10, 80);
  const std::vector<std::string> toosmall{"kvstage needs at least 80x11; this terminal is 80x10."};
  ASSERT_TRUE(s.waitfor([&] { return nonblankrows(s) == toosmall; })) << s.screendump();
  s.send(std::string(keys::down) + "7R");
  s.settle(Millis{100});
  EXPECT_EQ(nonblankrows(s), toosmall) << s.screendump();
  s.resize(24, 80);
  ASSERT_TRUE(s.waitfor([&] { return laidout(s, Layout(24), 100); })) << s.screendump();
  EXPECT_EQ(s.text(18, Layout(24).place(100).second, 1), " ") << "R did not mark it";
  s.send(keys::down);
  ASSERT_TRUE(waitfield(s, Layout(24), 101)) << s.screendump();
  leavewithesc(s);
  EXPECT_EQ(dir.read("kvstage.stg").find('\1'), std::string::npos) << "no level was marked";
}

// Narrower than 80 columns: the line is broken where the terminal's width
// ends, and Esc still leaves.
TEST(Resize, TooNarrowSaysSoAndEscStillLeaves) {
  GameDir dir(GameDir::numbered(5));
  Session s(selector(dir, 24));
  ASSERT_TRUE(waitready(s, Layout(24))) << s.screendump();
  s.resize(24, 40);
  ASSERT_TRUE(s.waitfor([&] {
    return nonblankrows(s) ==
           std::vector<std::string>{"kvstage needs at least 80x11; this termi", "nal is 40x24."};
  })) << s.screendump();
  leavewithesc(s);
}

struct LeaveCase {
  const char* term;
  bool signal;  // SIGTERM, else Esc
};

void PrintTo(const LeaveCase& c, std::ostream* os) {
  *os << c.term << (c.signal ? " SIGTERM" : "");
}

class Leaving : public testing::TestWithParam<LeaveCase> {};

// A terminal that ignores the alternate screen (GNU screen by default) keeps
// nothing of the selector: only the closing line, after Esc, is left.
TEST_P(Leaving, ClearsTheScreenWhereTheAlternateScreenIsIgnored) {
  GameDir dir(GameDir::numbered(30));
  Options o = selector(dir, 24);
  o.term = GetParam().term;
  o.altscreen = false;
  o.output = Output::pty;
  Session s(o);
  ASSERT_TRUE(s.waitfortext(19, "Selected Level:   0")) << s.screendump();
  s.send("5");
  ASSERT_TRUE(s.waitfortext(19, "Selected Level:   5")) << s.screendump();
  if (GetParam().signal) {
    s.signal(SIGTERM);
  } else {
    s.send(keys::esc);
  }
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  s.settle(Millis{50});
  const std::vector<std::string> left = nonblankrows(s);
  if (GetParam().signal) {
    EXPECT_EQ(status->code, 128 + SIGTERM);
    EXPECT_TRUE(left.empty()) << s.screendump();
  } else {
    EXPECT_EQ(status->code, 147);
    EXPECT_EQ(left, std::vector<std::string>{"Krivolan Stage Selection Aborted."})
        << s.screendump();
  }
  EXPECT_TRUE(s.cursorvisible());
}

INSTANTIATE_TEST_SUITE_P(AlternateScreenIgnored, Leaving,
                         testing::Values(LeaveCase{"screen", false}, LeaveCase{"screen", true},
                                         LeaveCase{"xterm-256color", false},
                                         LeaveCase{"tmux-256color", false}),
                         [](const auto& p) {
                           std::string name = p.param.term;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name + (p.param.signal ? "_signal" : "_esc");
                         });

}  // namespace
}  // namespace kvstage::e2e
