// kvstage on the terminals users have: each terminal description shows a
// usable selector screen in the colours it can, and gets the terminal back
// as it found it; where it cannot, kvstage says why and touches nothing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"
#include "tests/e2e/shellrun.h"

namespace kvstage::e2e {
namespace {

constexpr int kRows = 50;
constexpr int kFieldRow = 45;  // maxbottom on 50 rows
constexpr char kVline[] = "\u2502";

Options direct(const GameDir& dir, const std::string& term) {
  Options o;
  o.program = KVSTAGE_BINARY;
  o.cwd = dir.path();
  o.term = term;
  return o;
}

// Three levels; TWO.DAT is marked in the stage mark file.
const std::vector<std::string> kThree = {"ONE.DAT", "TWO.DAT", "THREE.DAT"};
const std::string kThreeMarks("\0ONE.DAT\r\n\1TWO.DAT\r\n\0THREE.DAT\r\n!", 33);

// A grid entry as the selector writes it: number, name, mark.
std::string entry(int num, const std::string& name, char mark) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3d %12s %c", num, name.c_str(), mark);
  return buf;
}

// The grid row of each level, found by name: the directory's order is its own.
int rowof(const GameDir& dir, const std::string& name) {
  const auto order = dir.order();
  return 4 + static_cast<int>(std::find(order.begin(), order.end(), name) - order.begin());
}

// A terminal type as a test's name: "xterm-256color" as "xterm_256color".
std::string testname(std::string term) {
  for (char& c : term) {
    if (c == '-') c = '_';
  }
  return term;
}

enum class Colours { many, eight, none };

struct TerminalCase {
  const char* term;
  Colours colours;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.term; }

class Terminals : public ::testing::TestWithParam<TerminalCase> {};

// The look of every part of the screen, by colour number: PC colour c is
// ANSI colour (c & 7 in ANSI order), bright ones 8 higher with 16 colours or
// more and bold with 8, all on black; without colours only the bright ones
// stand out, in bold, on the terminal's own colours.
struct Expected {
  int fgindex;  // -1: the terminal's own foreground
  bool bold;
};

Expected look(Colours colours, int pc) {
  static constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const bool bright = pc >= 8;
  switch (colours) {
    case Colours::many:
      return {kAnsiOfPc[pc & 7] + (bright ? 8 : 0), false};
    case Colours::eight:
      return {kAnsiOfPc[pc & 7], bright};
    case Colours::none:
      break;
  }
  return {-1, bright};
}

void expectlook(const Session& s, int col, int row, Colours colours, int pc, const char* what,
                bool reverse = false) {
  const Cell c = s.cell(col, row);
  const Expected e = look(colours, pc);
  EXPECT_EQ(c.fgindex, e.fgindex) << what << " at (" << col << ", " << row << ")\n"
                                  << s.screendump();
  EXPECT_EQ(c.defaultfg, e.fgindex == -1) << what;
  EXPECT_EQ(c.bold, e.bold) << what << " at (" << col << ", " << row << ")";
  EXPECT_EQ(c.reverse, reverse) << what;
  EXPECT_EQ(c.bgindex, colours == Colours::none ? -1 : 0) << what << " on its background";
  EXPECT_EQ(c.defaultbg, colours == Colours::none) << what;
}

TEST_P(Terminals, ShowTheScreenInTheColoursTheTerminalHasAndGiveItBack) {
  const TerminalCase& tc = GetParam();
  GameDir dir(kThree);
  dir.add("kvstage.stg", kThreeMarks);
  Session s(shellrun(dir, tc.term));
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  s.send("1");
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   1")) << s.screendump();
  s.settle();

  EXPECT_EQ(s.row(1), "Krivolan Stage Selection") << s.screendump();
  for (const char* name : {"ONE.DAT", "TWO.DAT", "THREE.DAT"}) {
    const int row = rowof(dir, name);
    const char mark = std::string(name) == "TWO.DAT" ? 'R' : ' ';
    EXPECT_EQ(s.text(1, row, 18), entry(row - 3, name, mark)) << "the mark shows\n"
                                                              << s.screendump();
  }
  for (const int col : {20, 40, 60}) {
    for (const int row : {4, 24, 43}) EXPECT_EQ(s.text(col, row, 1), kVline) << col << ", " << row;
  }
  EXPECT_EQ(s.text(1, 44, 80), std::string(80, ' ')) << "nothing below the separators";
  EXPECT_EQ(s.row(kFieldRow).substr(0, 5), "KEYS:");
  EXPECT_EQ(s.row(50), kLastHelpLine);

  expectlook(s, 1, 1, tc.colours, 4, "the banner");
  // The bar: reverse video over all 19 columns of the entry, its blanks too.
  for (int col = 1; col <= 19; ++col) {
    expectlook(s, col, 4, tc.colours, 10, "the highlighted entry", true);
  }
  expectlook(s, 20, 4, tc.colours, 14, "the separator beside the bar");
  expectlook(s, 3, 5, tc.colours, 7, "an entry");
  expectlook(s, 18, rowof(dir, "TWO.DAT"), tc.colours, 7, "the mark");
  expectlook(s, 20, 10, tc.colours, 14, "a separator");
  expectlook(s, 50, kFieldRow, tc.colours, 12, "the selected-level field");
  expectlook(s, 1, kFieldRow, tc.colours, 14, "KEYS:");
  expectlook(s, 1, 46, tc.colours, 5, "a key name");
  expectlook(s, 15, 46, tc.colours, 3, "a key's description");
  // The highlight and the field must stand out from the entries however few
  // colours there are.
  const Cell entry = s.cell(3, 5);
  for (const Cell& marked : {s.cell(3, 4), s.cell(50, kFieldRow)}) {
    EXPECT_TRUE(marked.bold != entry.bold || marked.fgindex != entry.fgindex) << s.screendump();
  }

  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 147);
  expectgivenback(s, dir);
  EXPECT_EQ(s.stdoutbytes(), "Krivolan Stage Selection Aborted.\r\n");
  EXPECT_EQ(s.stderrtext(), "");
}

INSTANTIATE_TEST_SUITE_P(Descriptions, Terminals,
                         ::testing::Values(TerminalCase{"xterm-256color", Colours::many},
                                           TerminalCase{"xterm", Colours::eight},
                                           TerminalCase{"linux", Colours::eight},
                                           TerminalCase{"screen", Colours::eight},
                                           TerminalCase{"tmux-256color", Colours::many},
                                           TerminalCase{"vt100", Colours::none}),
                         [](const auto& p) { return testname(p.param.term); });

// What a description asks for that the terminal must not be sent: the
// standout and line-drawing codes of a terminal whose attributes take a cell
// of their own (magic cookies), and the delays of one with flow control.
TEST(DescriptionQuirks, AreSentNothingTheTerminalWouldShowWrongly) {
  const struct {
    const char* term;
    std::vector<std::string> unsent;
    const char* why;
  } cases[] = {
      {"adds200", {"\033R\0330P\033V", "\0331", "\0330`"}, "standout, lines, underline"},
      {"vt100", {std::string(1, '\0')}, "padding of clear and sgr0"},
  };
  for (const auto& c : cases) {
    GameDir dir(kThree);
    Session s(shellrun(dir, c.term));
    ASSERT_TRUE(s.waitfor([&] { return s.ptybytes().find("KEYS:") != std::string::npos; }))
        << c.term;
    s.send("1");
    s.settle();
    s.send(keys::esc);
    ASSERT_TRUE(s.waitexit().has_value()) << c.term;
    for (const std::string& code : c.unsent) {
      EXPECT_EQ(s.ptybytes().find(code), std::string::npos) << c.term << ": " << c.why;
    }
  }
}

// Every cell of the terminal, but perhaps its bottom right one, stands on
// the PC's black.
void expectblack(const Session& s, const std::string& what, bool butlast = false) {
  for (int row = 1; row <= s.rows(); ++row) {
    for (int col = 1; col <= s.cols(); ++col) {
      if (butlast && row == s.rows() && col == s.cols()) continue;
      const Cell c = s.cell(col, row);
      ASSERT_TRUE(!c.defaultbg && c.bgindex == 0)
          << what << ": (" << col << ", " << row << ") on " << c.bgindex << "\n"
          << s.screendump();
    }
  }
}

// The whole terminal, wider than the screen, stands on the PC's black while
// the selector runs, whether the terminal clears in the current colours
// (bce) or the blanks are written; the user's own colours come back after.
class BlackBackground : public ::testing::TestWithParam<const char*> {};

TEST_P(BlackBackground, CoversEveryCellOfAWideTerminal) {
  GameDir dir(kThree);
  Options o = shellrun(dir, GetParam());
  o.cols = 100;
  Session s(o);
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  s.send("2");
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   2")) << s.screendump();
  s.settle();
  // The bottom right cell of a terminal that cannot clear in a colour is
  // left alone: writing it would scroll some terminals.
  expectblack(s, GetParam(), std::string(GetParam()) == "screen");
  s.send(keys::esc);
  ASSERT_TRUE(s.waitexit().has_value());
  expectgivenback(s, dir);
  for (int col = 1; col <= 100; ++col) {
    EXPECT_TRUE(s.cell(col, 2).defaultbg) << "the user's screen at (" << col << ", 2)";
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptions, BlackBackground,
                         ::testing::Values("xterm-256color", "xterm", "screen"),
                         [](const auto& p) { return testname(p.param); });

// Whether the bytes hold a colour: an SGR sequence with a foreground or
// background parameter (30 to 49, 90 to 107).
bool setscolour(std::string_view bytes) {
  for (size_t at = bytes.find("\x1b["); at != std::string_view::npos;
       at = bytes.find("\x1b[", at + 1)) {
    size_t end = at + 2;
    while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) != 0 ||
                                  bytes[end] == ';' || bytes[end] == ':')) {
      ++end;
    }
    if (end >= bytes.size() || bytes[end] != 'm') continue;
    const std::string params(bytes.substr(at + 2, end - at - 2));
    size_t from = 0;
    while (from <= params.size()) {
      const size_t to = std::min(params.find_first_of(";:", from), params.size());
      const int p = to > from ? std::stoi(params.substr(from, to - from)) : 0;
      if ((p >= 30 && p <= 49) || (p >= 90 && p <= 107)) return true;
      from = to + 1;
    }
  }
  return false;
}

TEST(SetsColour, FindsColoursAmongOtherSequences) {
  const struct {
    const char* bytes;
    bool colour;
  } cases[] = {
      {"\x1b[31mred", true},
      {"\x1b[1;92m", true},
      {"\x1b[40m", true},
      {"\x1b[38;5;200m", true},
      {"\x1b[39;49m", true},
      {"\x1b(B\x1b[m", false},
      {"\x1b[1m\x1b[4l\x1b[45;69H", false},
      {"\x1b[?1049h\x1b[2J", false},
      {"31m", false},
  };
  for (const auto& c : cases) EXPECT_EQ(setscolour(c.bytes), c.colour) << c.bytes;
}

// NO_COLOR set and not empty: no colour at all, the look of a terminal
// without colours, where the highlight and the field still stand out. Set
// but empty, it asks for nothing.
struct NoColourCase {
  const char* name;
  const char* term;
  const char* nocolour;  // nullptr: not set
  bool colour;
};

void PrintTo(const NoColourCase& c, std::ostream* os) { *os << c.name; }

class NoColour : public ::testing::TestWithParam<NoColourCase> {};

TEST_P(NoColour, LeavesOutEveryColourWhenAskedTo) {
  const NoColourCase& nc = GetParam();
  GameDir dir(kThree);
  Options o = shellrun(dir, nc.term);
  if (nc.nocolour != nullptr) o.env.emplace_back("NO_COLOR", nc.nocolour);
  Session s(o);
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  s.send("1");
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   1")) << s.screendump();
  s.settle();
  const Colours colours = nc.colour ? Colours::many : Colours::none;
  expectlook(s, 1, 1, colours, 4, "the banner");
  expectlook(s, 3, 4, colours, 10, "the highlighted entry", true);
  expectlook(s, 19, 4, colours, 10, "the bar's last column", true);
  expectlook(s, 3, 5, colours, 7, "an entry");
  expectlook(s, 20, 5, colours, 14, "a separator");
  expectlook(s, 50, kFieldRow, colours, 12, "the selected-level field");
  const Cell entry = s.cell(3, 5);
  for (const Cell& marked : {s.cell(3, 4), s.cell(50, kFieldRow)}) {
    EXPECT_TRUE(marked.bold != entry.bold || marked.reverse != entry.reverse ||
                marked.fgindex != entry.fgindex)
        << s.screendump();
  }
  s.send(keys::esc);
  ASSERT_TRUE(s.waitexit().has_value());
  expectgivenback(s, dir);
  EXPECT_EQ(setscolour(s.ptybytes()), nc.colour);
}

INSTANTIATE_TEST_SUITE_P(Environment, NoColour,
                         ::testing::Values(NoColourCase{"set", "xterm-256color", "1", false},
                                           NoColourCase{"anyvalue", "tmux-256color", "no", false},
                                           NoColourCase{"empty", "xterm-256color", "", true},
                                           NoColourCase{"unset", "xterm-256color", nullptr, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A locale that is not UTF-8: the separators are still lines, drawn with the
// terminal's line-drawing set, and every glyph outside ASCII of a level name
// gets a stand-in one column wide, so nothing right of it moves.
class PlainLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(PlainLocale, DrawsLinesAndOneColumnStandIns) {
  // 0x82 is e acute, 0x9B the cent sign, 0xE1 sharp s in code page 437.
  GameDir dir({"CAF\x82.DAT", "\x9B\xE1.DAT", "PLAIN.DAT"});
  Options o = direct(dir, GetParam());
  o.locale = "C";
  Session s(o);
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  s.settle();
  const std::pair<std::string, std::string> shown[] = {
      {"CAF\x82.DAT", "CAFe.DAT"}, {"\x9B\xE1.DAT", "cB.DAT"}, {"PLAIN.DAT", "PLAIN.DAT"}};
  for (const auto& [name, standin] : shown) {
    const int row = rowof(dir, name);
    EXPECT_EQ(s.text(1, row, 20), entry(row - 3, standin, ' ') + " " + kVline) << s.screendump();
  }
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= 80; ++col) {
      // Only the separators, read back from the line-drawing set, are not ASCII.
      const std::string text = s.cell(col, row).text;
      const bool ascii = text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80;
      EXPECT_TRUE(ascii || (text == kVline && (col == 20 || col == 40 || col == 60)))
          << "(" << col << ", " << row << ") holds " << text << "\n"
          << s.screendump();
    }
  }
  leavewithesc(s);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, PlainLocale,
                         ::testing::Values("xterm-256color", "vt100", "screen"),
                         [](const auto& p) { return testname(p.param); });

// In a UTF-8 locale the same names show their code page 437 glyphs.
TEST(Utf8Locale, DrawsTheCodePageGlyphs) {
  GameDir dir({"CAF\x82.DAT"});
  Session s(direct(dir, "xterm-256color"));
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  EXPECT_EQ(s.text(1, 4, 20), std::string("  1     CAF\u00E9.DAT   ") + kVline) << s.screendump();
}

// A terminal kvstage cannot draw on: it says why, writes nothing to the
// terminal, leaves its modes alone and ends with status 1.
struct RefusedCase {
  const char* name;
  const char* term;  // empty: TERM unset
  int rows;
  int cols;
  const char* says;  // the one line on standard error, after "kvstage: "
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, SaysWhyAndChangesNothing) {
  const RefusedCase& rc = GetParam();
  GameDir dir({"ONE.DAT"});
  dir.add("kvstage.stg", std::string("\1ONE.DAT\r\n!", 11));
  Options o = shellrun(dir, rc.term);
  o.rows = rc.rows;
  o.cols = rc.cols;
  Session s(o);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(s.stderrtext(), std::string("kvstage: ") + rc.says + "\n");
  EXPECT_EQ(s.ptybytes(), std::string(kAfterMarker) + "1")
      << "only the shell wrote to the terminal";
  EXPECT_EQ(dir.read(".stty-after"), dir.read(".stty-before"));
  EXPECT_EQ(dir.read("kvstage.stg"), std::string("\1ONE.DAT\r\n!", 11));
  EXPECT_EQ(s.stdoutbytes(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, Refused,
    ::testing::Values(
        RefusedCase{"unknown", "no-such-terminal", 50, 80,
                    "the terminal type 'no-such-terminal' is unknown or cannot move the cursor "
                    "(TERM)"},
        RefusedCase{"dumb", "dumb", 50, 80,
                    "the terminal type 'dumb' cannot move the cursor (TERM)"},
        // A printing terminal, whose description the library sets up all the
        // same, and which is let go of.
        RefusedCase{"hardcopy", "qume", 50, 80,
                    "the terminal type 'qume' is unknown or cannot move the cursor (TERM)"},
        // An unusable TERM is said before a size it would not fit.
        RefusedCase{"unknownsmall", "no-such-terminal", 10, 40,
                    "the terminal type 'no-such-terminal' is unknown or cannot move the cursor "
                    "(TERM)"},
        RefusedCase{"dumbsmall", "dumb", 10, 40,
                    "the terminal type 'dumb' cannot move the cursor (TERM)"},
        RefusedCase{"unset", "", 50, 80, "TERM is not set, so the terminal type is unknown"},
        RefusedCase{"narrow", "xterm-256color", 50, 79,
                    "the terminal is 79 columns by 50 rows; kvstage needs at least 80 columns and "
                    "11 rows"},
        RefusedCase{"low", "xterm-256color", 10, 80,
                    "the terminal is 80 columns by 10 rows; kvstage needs at least 80 columns and "
                    "11 rows"}),
    [](const auto& p) { return std::string(p.param.name); });

// Resizing: below the least the screen needs, one line says so, broken at
// the terminal's width, without a scroll, and keys do nothing; back at the
// first size the screen is as it was, and larger it is laid out for every
// row and grid column.
TEST(Resize, TooSmallSaysSoAndEveryOtherSizeIsLaidOutAnew) {
  GameDir dir(kThree);
  dir.add("kvstage.stg", kThreeMarks);
  Session s(direct(dir, "xterm-256color"));
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  s.settle();
  const std::string full = s.screendump();

  s.resize(20, 50);
  ASSERT_TRUE(s.waitfor([&] {
    return s.row(1) == "kvstage needs at least 80x11; this terminal is 50x" && s.row(2) == "20.";
  })) << s.screendump();
  s.send("2");  // ignored while the terminal is too small
  s.settle();
  EXPECT_TRUE(s.running());
  for (int r = 3; r <= 20; ++r) EXPECT_EQ(s.row(r), "") << s.screendump();

  s.resize(kRows, 80);
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  s.settle();
  EXPECT_EQ(s.screendump(), full) << "the whole screen is back, laid out for 50 rows";

  s.resize(60, 100);  // larger than at start: laid out for 60 rows and 5 grid columns
  ASSERT_TRUE(s.waitfortext(55, "Selected Level:   0")) << s.screendump();
  s.settle();
  EXPECT_EQ(s.row(60), kLastHelpLine) << s.screendump();
  EXPECT_EQ(s.text(20, 53, 1), kVline) << s.screendump();
  EXPECT_EQ(s.row(50),
            "                   \u2502                   \u2502                   \u2502"
            "                   \u2502")
      << s.screendump();
  expectblack(s, "after growing");

  leavewithesc(s);
}

// What the screen shows once kvstage has ended on a terminal that showed
// "before" on its first row: with an alternate screen the user's own screen
// comes back, and the closing line follows it; without one the selector's
// screen is cleared first, so that only the closing line is left.
struct LeftCase {
  const char* name;
  const char* term;
  int signal;  // sent instead of Esc; 0: Esc
  std::vector<std::string> rows;
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class LeftOnScreen : public ::testing::TestWithParam<LeftCase> {};

TEST_P(LeftOnScreen, IsTheUsersScreenOrOnlyTheClosingLine) {
  const LeftCase& c = GetParam();
  GameDir dir(kThree);
  Options o = direct(dir, c.term);
  o.program = "/bin/sh";
  o.args = {"-c", "printf 'before\\n'; exec \"$0\"", KVSTAGE_BINARY};
  o.output = Output::pty;
  Session s(o);
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  if (c.signal != 0) {
    s.signal(c.signal);
  } else {
    s.send(keys::esc);
  }
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, c.signal != 0 ? 128 + c.signal : 147);
  std::string expected;
  for (int row = 1; row <= kRows; ++row) {
    const size_t i = static_cast<size_t>(row - 1);
    expected += (row < 10 ? " " : "") + std::to_string(row) + "|" +
                (i < c.rows.size() ? c.rows[i] : "") + "\n";
  }
  EXPECT_EQ(s.screendump(), expected);
  EXPECT_EQ(s.cursor(), std::make_pair(1, static_cast<int>(c.rows.size()) + 1));
}

const char kClosing[] = "Krivolan Stage Selection Aborted.";

INSTANTIATE_TEST_SUITE_P(
    Descriptions, LeftOnScreen,
    ::testing::Values(LeftCase{"xterm", "xterm-256color", 0, {"before", kClosing}},
                      LeftCase{"vt100", "vt100", 0, {kClosing}},
                      LeftCase{"linux", "linux", 0, {kClosing}},
                      LeftCase{"ansi", "ansi", 0, {kClosing}},
                      LeftCase{"vt100_sigterm", "vt100", SIGTERM, {}},
                      LeftCase{"xterm_sigterm", "xterm-256color", SIGTERM, {"before"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The terminal kvstage draws on is the one it was given: standard input when
// it is a terminal, else the controlling terminal, else standard output. As
// another user on a terminal that belongs to root, none of them could be
// opened again by its name.
struct GivenCase {
  const char* name;
  bool otheruser;     // run as nobody
  const char* shell;  // how the shell starts kvstage ("$0")
  Output output;
  int status;  // 147: the selector came up and Esc ended it
};

void PrintTo(const GivenCase& c, std::ostream* os) { *os << c.name; }

class GivenTerminal : public ::testing::TestWithParam<GivenCase> {};

TEST_P(GivenTerminal, IsTheOneDrawnOn) {
  const GivenCase& c = GetParam();
  const passwd* nobody = getpwnam("nobody");
  if (c.otheruser &&
      (geteuid() != 0 || nobody == nullptr || access("/usr/bin/setpriv", X_OK) != 0)) {
    GTEST_SKIP() << "needs root, a user nobody and setpriv";
  }
  GameDir dir(kThree);
  chmod(dir.path().c_str(), 0777);
  Options o = direct(dir, "xterm-256color");
  o.program = "/bin/sh";
  o.args = {"-c", c.shell, KVSTAGE_BINARY};
  if (c.otheruser) {
    o.program = "/usr/bin/setpriv";
    o.args = {"--reuid=" + std::to_string(nobody->pw_uid),
              "--regid=" + std::to_string(nobody->pw_gid),
              "--clear-groups",
              "/bin/sh",
              "-c",
              c.shell,
              KVSTAGE_BINARY};
  }
  o.output = c.output;
  Session s(o);
  if (c.status == 147) {
    ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0"))
        << s.stderrtext() << s.screendump();
    s.send("2R");
    ASSERT_TRUE(s.waitfor([&] { return s.text(18, 5, 1) == "R"; })) << s.screendump();
    s.send(keys::esc);
  }
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, c.status) << s.stderrtext();
  if (c.status == 147) {
    EXPECT_EQ(s.stderrtext(), "");
    EXPECT_NE(dir.read("kvstage.stg").find(std::string("\1") + dir.order()[1]), std::string::npos)
        << "the marks were not saved";
  } else {
    EXPECT_EQ(s.stderrtext(),
              "kvstage: no terminal to draw on: standard input is not a terminal, /dev/tty cannot "
              "be opened (No such device or address), standard output is not a terminal, "
              "standard error is not a terminal\n");
    EXPECT_EQ(s.ptybytes(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, GivenTerminal,
    ::testing::Values(
        GivenCase{"otheruser_stdin", true, "exec \"$0\"", Output::pipe, 147},
        GivenCase{"otheruser_devtty", true, "exec \"$0\" < /dev/null", Output::pipe, 147},
        GivenCase{"stdout", false, "exec setsid -w \"$0\" < /dev/null", Output::pty, 147},
        GivenCase{"stderr", false, "exec setsid -w \"$0\" < /dev/null 2>&1 >/dev/null", Output::pty,
                  147},
        GivenCase{"none", false, "exec setsid -w \"$0\" < /dev/null", Output::pipe, 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kvstage::e2e
