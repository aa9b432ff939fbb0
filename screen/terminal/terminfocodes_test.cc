/*
 * Checks the conversion of terminal descriptions against tables held in memory, so no real
 * terminal or terminfo database is read. Most tests start from the xterm-like table, take entries
 * out or add some, and compare the resulting bytes exactly. The two parsers that avoid the
 * expression language are instead compared with fillparameters, over numbers chosen to cross their
 * edges. A Table must outlive the description made from it, since the description's lookups read
 * the table in place.
 */
#include "screen/terminal/terminfocodes.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "screen/console/keys.h"
#include "screen/terminal/terminfoparams.h"

namespace kvstage {
namespace {

// A terminal description as a table. Its expansion knows the two forms of
// parameter these tables use, %p1%d and %p2%d, and drops padding ($<n>), as
// sending does.
struct Table {
  std::map<std::string, std::string> strings;
  std::set<std::string> flags;
  std::map<std::string, int> numbers;

  // The lookups capture this, so entries added to the table later are seen by a description made
  // earlier, and a temporary table lasts only to the end of the full expression. expand captures
  // nothing, which is why codes made from a temporary table can still be called afterwards.
  TerminalDescription description() const {
    return TerminalDescription{
        .string =
            [this](const char* name) {
              const auto found = strings.find(name);
              return found != strings.end() ? found->second : std::string();
            },
        .flag = [this](const char* name) { return flags.count(name) > 0; },
        .number =
            [this](const char* name) {
              const auto found = numbers.find(name);
              // The same -1 for an absent number that TerminalDescription promises.
              return found != numbers.end() ? found->second : -1;
            },
        .expand =
            [](const std::string& code, std::initializer_list<int> values) {
              std::string out = code;
              const auto put = [&](const std::string& mark, int n) {
                // Searches from the start again after each replacement, so a mark that occurs
                // twice is filled in twice. The loop ends because decimal digits never contain the
                // mark.
                for (size_t at; (at = out.find(mark)) != std::string::npos;) {
                  out.replace(at, mark.size(), std::to_string(n));
                }
              };
              const int* n = values.begin();
              // The size is tested before each read, as codes without parameters come with an
              // empty list.
              if (values.size() > 0) put("%p1%d", n[0]);
              if (values.size() > 1) put("%p2%d", n[1]);
              // Padding goes whether or not it is mandatory: both "$<50>" and "$<2/>" disappear.
              for (size_t at; (at = out.find("$<")) != std::string::npos;) {
                out.erase(at, out.find('>', at) - at + 1);
              }
              return out;
            },
    };
  }
};

// An xterm-like description, padded here and there.
Table xtermlike() {
  // cup has no %i here, so rows and columns come out as given, counted from 0. rev and smso differ
  // on purpose for these tests: the bytes show which of the two was used for reverse video.
  return Table{
      .strings = {{"cup", "\033[%p1%d;%p2%dH"},
                  {"vpa", "\033[%p1%dd"},
                  {"hpa", "\033[%p1%dG"},
                  {"cud", "\033[%p1%dB"},
                  {"cuu", "\033[%p1%dA"},
                  {"cuf", "\033[%p1%dC"},
                  {"cub", "\033[%p1%dD"},
                  {"home", "\033[H"},
                  {"cr", "\r"},
                  {"cud1", "\n"},
                  {"cuu1", "\033[A"},
                  {"cuf1", "\033[C"},
                  {"cub1", "\b"},
                  {"setaf", "\033[3%p1%dm"},
                  {"setab", "\033[4%p1%dm"},
                  {"clear", "\033[H\033[2J$<50>"},
                  {"sgr0", "\033(B\033[m"},
                  {"op", "\033[39;49m"},
                  {"bold", "\033[1m$<2/>"},
                  {"rev", "\033[7m"},
                  {"smso", "\033[3m"},
                  {"smacs", "\033(0"},
                  {"rmacs", "\033(B"},
                  {"civis", "\033[?25l"},
                  {"cnorm", "\033[?12l\033[?25h"},
                  {"acsc", "``qqxx"},
                  {"kcuu1", "\033OA"},
                  {"kf1", "\033OP"},
                  {"kf12", "\033[24~"},
                  {"kf5", "\033[15~"},
                  {"khome", "\033OH"},
                  {"kb2", "\033OE"}},
      .flags = {"AX", "bce"},
      .numbers = {{"colors", 256}},
  };
}

TEST(DescribedCodesTest, EveryCodeComesFromItsCapabilityReadyToSend) {
  // onlcr is false, so the line feed of cud1 is kept as a move down.
  const TerminalCodes codes = codesfor(xtermlike().description(), 256, false);
  const struct {
    const char* what;
    std::string code;
    std::string expected;
  } cases[] = {
      {"cup", codes.moveto(4, 17), "\033[4;17H"},
      {"vpa", codes.torow(9), "\033[9d"},
      {"hpa", codes.tocolumn(79), "\033[79G"},
      {"cud", codes.down(3), "\033[3B"},
      {"cuu", codes.up(12), "\033[12A"},
      {"cuf", codes.right(40), "\033[40C"},
      {"cub", codes.left(2), "\033[2D"},
      {"home", codes.home, "\033[H"},
      {"cr", codes.tostart, "\r"},
      {"cud1", codes.down1, "\n"},
      {"cuu1", codes.up1, "\033[A"},
      {"cuf1", codes.right1, "\033[C"},
      {"cub1", codes.left1, "\b"},
      {"setaf", codes.foreground(5), "\033[35m"},
      {"AX: the default foreground", codes.foreground(-1), "\033[39m"},
      {"setab", codes.background(4), "\033[44m"},
      {"clear, padding dropped", codes.clear, "\033[H\033[2J"},
      {"sgr0", codes.normal, "\033(B\033[m"},
      {"op", codes.normalcolours, "\033[39;49m"},
      {"bold, padding dropped", codes.bold, "\033[1m"},
      {"rev", codes.reverse, "\033[7m"},
      {"smacs", codes.linesetin, "\033(0"},
      {"rmacs", codes.linesetout, "\033(B"},
      {"civis", codes.hidecursor, "\033[?25l"},
      {"cnorm", codes.showcursor, "\033[?12l\033[?25h"},
  };
  // The label is printed on failure, since the escape sequences alone would be hard to tell apart.
  for (const auto& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
  EXPECT_TRUE(codes.clearpaints) << "bce";
}

// Absence shows in two ways: a code with a number becomes a function that tests false, and a fixed
// code becomes an empty string. Clearing the flags also takes away AX and bce, so the default
// foreground and clearpaints go as well.
TEST(DescribedCodesTest, WhatTheDescriptionLacksIsAbsent) {
  Table bare = xtermlike();
  for (const char* name : {"vpa", "hpa", "cud", "cuu", "cuf", "cub", "home", "bold", "op"}) {
    bare.strings.erase(name);
  }
  bare.flags.clear();
  const TerminalCodes codes = codesfor(bare.description(), 256, false);
  EXPECT_FALSE(codes.torow || codes.tocolumn || codes.down || codes.up || codes.right ||
               codes.left);
  EXPECT_EQ(codes.home, "");
  EXPECT_EQ(codes.bold, "");
  EXPECT_EQ(codes.normalcolours, "");
  // Removed only now, so that codes above was still made with rev, and the new conversion has to
  // fall back on smso.
  bare.strings.erase("rev");
  EXPECT_EQ(codesfor(bare.description(), 256, false).reverse, "\033[3m")
      << "standout stands in for reverse video";
  EXPECT_EQ(codes.foreground(-1), "") << "no AX: no default foreground of its own";
  EXPECT_EQ(codes.foreground(2), "\033[32m");
  EXPECT_FALSE(codes.clearpaints);
  EXPECT_EQ(codes.moveto(1, 2), "\033[1;2H") << "cursor addressing is always there";
}

// The table still describes setaf, setab, op and AX; the count of 0 alone must switch them off.
// foreground stays callable and returns nothing to send, while background is an empty function.
TEST(DescribedCodesTest, WithoutColoursNoColourIsSet) {
  const TerminalCodes codes = codesfor(xtermlike().description(), 0, false);
  EXPECT_EQ(codes.foreground(3), "");
  EXPECT_EQ(codes.foreground(-1), "");
  EXPECT_FALSE(codes.background);
  EXPECT_EQ(codes.normalcolours, "");
  EXPECT_EQ(codes.bold, "\033[1m") << "bold stands in for the bright colours";
}

// Both conditions are needed to drop the code: cud1 has to be a bare line feed and the terminal
// has to return on it. An escape sequence for the same move is kept in either case.
TEST(DescribedCodesTest, ALineFeedThatReturnsIsNoMoveDown) {
  Table other = xtermlike();
  other.strings["cud1"] = "\033[B";
  const struct {
    Table table;
    bool returns;
    std::string down1;
  } cases[] = {
      {xtermlike(), false, "\n"},
      {xtermlike(), true, ""},
      {other, true, "\033[B"},
      {other, false, "\033[B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codesfor(c.table.description(), 8, c.returns).down1, c.down1)
        << c.table.strings.at("cud1") << (c.returns ? " returning" : "");
  }
}

// Each table differs from the xterm-like one in a single entry, so a wrong count points to one
// rule. Without a count the lookup gives -1, which has to come out as 0 and not as a negative
// number of colours.
TEST(UsableColoursTest, NoColorAndHalfAColourSetMeanNone) {
  Table nosetab = xtermlike();
  nosetab.strings.erase("setab");
  Table nosetaf = xtermlike();
  nosetaf.strings.erase("setaf");
  Table eight = xtermlike();
  eight.numbers["colors"] = 8;
  Table uncounted = xtermlike();
  uncounted.numbers.clear();
  const struct {
    const char* what;
    Table table;
    const char* nocolour;
    int colours;
  } cases[] = {
      {"all of them", xtermlike(), nullptr, 256},
      {"eight", eight, nullptr, 8},
      {"NO_COLOR set", xtermlike(), "1", 0},
      {"NO_COLOR empty counts as unset", xtermlike(), "", 256},
      {"no setab", nosetab, nullptr, 0},
      {"no setaf", nosetaf, nullptr, 0},
      {"no count", uncounted, nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usablecolours(c.table.description(), c.nocolour), c.colours) << c.what;
  }
}

TEST(DescribedKeysTest, EachNamedKeyGetsItsSequence) {
  const auto keys = keysfor(xtermlike().description());
  // Skips empty sequences, as the list holds an entry for absent keys too, and otherwise keeps the
  // last match. kKeyHome is listed for both khome and ka1; only khome is in the table, so its
  // bytes are the ones found.
  const auto sequence = [&](uint16_t key) {
    std::string found = "(none)";
    for (const auto& [bytes, code] : keys) {
      if (code == key && !bytes.empty()) found = bytes;
    }
    return found;
  };
  EXPECT_EQ(sequence(kKeyUp), "\033OA");
  EXPECT_EQ(sequence(functionkey(1)), "\033OP");
  EXPECT_EQ(sequence(functionkey(12)), "\033[24~");
  EXPECT_EQ(sequence(kKeyKeypad5), "\033OE");
  EXPECT_EQ(sequence(kKeyDown), "(none)") << "not described";
  EXPECT_EQ(sequence(functionkey(5)), "\033[15~");
  EXPECT_EQ(sequence(kKeyHome), "\033OH") << "khome";
}

// 0xC4 is the PC's single horizontal line. acsc pairs a VT100 line-drawing letter with the byte to
// send, so "qq" makes the line a q within the set. Without smacs the same glyph falls back to a
// plain "-", and in a UTF-8 locale it is U+2500, whatever the set offers.
TEST(DescribedPaletteTest, TheLineDrawingSetIsUsedOnlyWhereItCanBeEntered) {
  Table noset = xtermlike();
  noset.strings.erase("smacs");
  const Palette lines = palettefor(xtermlike().description(), 8, false);
  EXPECT_EQ(lines.glyphs[0xC4].bytes, "q");
  EXPECT_TRUE(lines.glyphs[0xC4].lineset);
  const Palette nolines = palettefor(noset.description(), 8, false);
  EXPECT_FALSE(nolines.glyphs[0xC4].lineset) << "acsc without smacs";
  EXPECT_EQ(nolines.glyphs[0xC4].bytes, "-");
  const Palette unicode = palettefor(xtermlike().description(), 256, true);
  EXPECT_EQ(unicode.glyphs[0xC4].bytes, "\xE2\x94\x80");
}

TEST(ScreenModesTest, TakingAndGivingBackSendWhatTheDescriptionHasInItsOrder) {
  Table xterm = xtermlike();
  xterm.strings.insert({{"smcup", "\033[?1049h"},
                        {"rmcup", "\033[?1049l"},
                        {"csr", "\033[%p1%d;%p2%dr"},
                        {"rmir", "\033[4l"},
                        {"smam", "\033[?7h"},
                        {"rmam", "\033[?7l"},
                        {"smkx", "\033[?1h\033="},
                        {"rmkx", "\033[?1l\033>"},
                        {"smm", "\033[?1034h"}});
  // With am the terminal wraps at the margin, so smam is expected in the screen bytes and rmam is
  // not.
  xterm.flags.insert("am");
  const ScreenModes modes = screenmodesfor(xterm.description(), 50);
  EXPECT_EQ(modes.alternate, "\033[?1049h");
  // The part that start and resume share: the scroll region over rows 0 to 49, attributes off
  // through sgr0, insert mode off, wrapping on.
  const std::string screen = "\033[0;49r\033(B\033[m\033[4l\033[?7h";
  EXPECT_EQ(modes.start, screen + "\033[?1h\033=\033[?1034h\033[H\033[2J");
  EXPECT_EQ(modes.resume, screen + "\033[H\033[2J") << "the keypad and meta mode stay as they are";
  // The last of 50 rows is row 49. The cursor goes there before rmcup, and the carriage return
  // follows it, ahead of the keypad reset.
  EXPECT_EQ(modes.leave, "\033[49;0H\033[?1049l\r\033[?1l\033>");
  EXPECT_EQ(modes.keypad, "\033[?1h\033=");
  EXPECT_EQ(modes.bell, "") << "neither bel nor flash described";
  // flash goes in first and alone, to show that it stands in for the bell; once bel is added
  // below, it takes precedence.
  xterm.strings.insert({"flash", "\033[?5h$<100/>\033[?5l"});
  EXPECT_EQ(screenmodesfor(xterm.description(), 50).bell, "\033[?5h\033[?5l") << "a flash";
  xterm.strings.insert({"bel", "\a"});
  EXPECT_EQ(screenmodesfor(xterm.description(), 50).bell, "\a");

  // A plain terminal: the line-drawing set enabled first, attributes off one
  // at a time, wrapping off as the terminal has it, cleared to the end.
  const Table plain{.strings = {{"cup", "\033[%p1%d;%p2%dH"},
                                {"enacs", "\033)0"},
                                {"rmso", "\033[27m"},
                                {"rmul", "\033[24m"},
                                {"smam", "\033[?7h"},
                                {"rmam", "\033[?7l"},
                                {"ed", "\033[J"}},
                    .flags = {},
                    .numbers = {}};
  const ScreenModes bare = screenmodesfor(plain.description(), 24);
  EXPECT_EQ(bare.alternate, "");
  EXPECT_EQ(bare.start, "\033)0\033[27m\033[24m\033[?7l\033[0;0H\033[J");
  EXPECT_EQ(bare.resume, "\033[27m\033[24m\033[?7l\033[0;0H\033[J");
  // With neither rmcup nor rmkx described, only the move to the last row and the carriage return
  // are left.
  EXPECT_EQ(bare.leave, "\033[23;0H\r");
  // Clearing line by line where the terminal can only clear a line.
  const Table lines{.strings = {{"cup", "<%p1%d,%p2%d>"}, {"home", "^"}, {"el", "~"}},
                    .flags = {},
                    .numbers = {}};
  // Three rows give three moves with a clear after each, then home. As home is described, it is
  // used for the last step and not a fourth move.
  EXPECT_EQ(screenmodesfor(lines.description(), 3).resume, "<0,0>~<1,0>~<2,0>~^");
}

// The odd cases must come through unchanged: letters between the brackets, nothing between them,
// or no closing bracket. In "$$<3>" the first dollar is plain text and only the second opens a
// delay. Two delays in one code check that the search goes on at the right place after a removal.
TEST(DelaysTest, OnlyTheDelaysATerminalMustHaveAreKept) {
  const struct {
    const char* code;
    const char* kept;
  } cases[] = {
      {"\033[H\033[J$<50>", "\033[H\033[J"},
      {"$<2*>\033[m$<1.5>x", "\033[mx"},
      {"\033b$<100/>\033d", "\033b$<100/>\033d"},  // mandatory
      {"$<5*/>", "$<5*/>"},
      {"cost $<money>", "cost $<money>"},  // no delay
      {"$<>", "$<>"},
      {"$<5", "$<5"},
      {"$$<3>", "$"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutdelays(c.code), c.kept) << c.code;
}

}  // namespace
}  // namespace kvstage

namespace kvstage {
namespace {

// Codes of fixed text around decimal numbers are filled in without the
// expression language, byte for byte as the expression language fills them.
TEST(DecimalCodeTest, FillsInAsTheExpressionLanguageDoes) {
  // numbers is the count of parameters given to the parser: "%p2%d" is refused with 1, though the
  // form itself is fine. The refused codes matter as much as the others, since accepting one would
  // send wrong bytes.
  const struct {
    const char* code;
    int numbers;
    bool decimal;
  } cases[] = {
      {"\033[%p1%dC", 1, true},
      {"\033[%i%p1%d;%p2%dH", 2, true},
      {"\033[%p1%d;%p2%dH", 2, true},
      {"\033[%i%p2%d;%p1%dR", 2, true},  // the column first
      {"100%% %p1%dX", 1, true},
      {"\033[%p1%dd\033[%p1%dd", 1, true},  // the number twice
      {"\033[%p1%2dC", 1, false},           // a width
      {"\033[%p1%{1}%+%dC", 1, false},      // arithmetic
      {"\033=%p1%' '%+%c%p2%' '%+%c", 2, false},
      {"\033[%p2%dH", 1, false},  // a number not given
      {"\033[%p1%i%dC", 1, false},
      {"\033[%p1%dC$<5>", 1, false},  // a delay is the library's to send
  };
  for (const auto& c : cases) {
    const std::optional<DecimalCode> decimal = decimalcode(c.code, c.numbers);
    EXPECT_EQ(decimal.has_value(), c.decimal) << c.code;
    // For a refused code the refusal is all there is to check.
    if (!decimal) continue;
    // The values lie around changes in the number of digits. With %i, 9, 99 and 999 gain a digit,
    // so the addition has to come before the conversion to text.
    for (const int a : {0, 1, 9, 10, 99, 100, 999, 1000, 65535}) {
      for (const int b : {0, 7, 10, 159}) {
        std::string filled;
        // For codes with one number b is not used, and the same comparison simply repeats.
        const std::string made = c.numbers == 1 ? (*decimal)({a}) : (*decimal)({a, b});
        if (c.numbers == 1) {
          ASSERT_TRUE(fillparameters(c.code, {a}, filled)) << c.code;
        } else {
          ASSERT_TRUE(fillparameters(c.code, {a, b}, filled)) << c.code;
        }
        EXPECT_EQ(made, filled) << c.code << " with " << a << ", " << b;
      }
    }
  }
}

// Colour codes of a form for each range of colours are filled in without
// the expression language, byte for byte as it fills them.
TEST(RangedColourCodeTest, FillsInAsTheExpressionLanguageDoes) {
  // The refused codes each break one condition: a delay at the end, a width in the last number,
  // only two forms, no opening %?, or no ranges at all. The third code ends right after "%;", so
  // its last text is empty, which is allowed.
  const struct {
    const char* code;
    bool ranged;
  } cases[] = {
      {"\033[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", true},
      {"\033[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m", true},
      {"X%?%p1%{8}%<%tA%p1%d%e%p1%{16}%<%tB%p1%{8}%-%d%eC%p1%d%;", true},  // nothing after
      {"\033[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m$<2>", false},
      {"\033[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%2d%;m", false},
      {"\033[%?%p1%{8}%<%t3%p1%d%e38;5;%p1%d%;m", false},  // two forms
      {"\033[%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", false},
      {"\033[38;5;%p1%dm", false},  // a decimal code
  };
  for (const auto& c : cases) {
    const std::optional<RangedColourCode> ranged = rangedcolourcode(c.code);
    EXPECT_EQ(ranged.has_value(), c.ranged) << c.code;
    if (!ranged) continue;
    // Crosses the borders between 7 and 8 and between 15 and 16, where the form changes, and goes
    // past 255, since neither side limits the colour. Starting at -1 covers the minus sign: the
    // first code then gives "\033[3-1m".
    for (int colour = -1; colour < 300; ++colour) {
      std::string filled;
      ASSERT_TRUE(fillparameters(c.code, {colour}, filled)) << c.code;
      EXPECT_EQ((*ranged)(colour), filled) << c.code << " with " << colour;
    }
  }
}

}  // namespace
}  // namespace kvstage
