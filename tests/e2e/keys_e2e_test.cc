// Keys as a terminal sends them, in both cursor-key modes and from the
// keypad, read back from the selected-level field and the grid.
#include <gtest/gtest.h>

#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

struct Step {
  std::string keys;  // sent in one write, as a terminal sends one key
  int field;         // the selection number shown afterwards
};

struct KeyCase {
  const char* name;
  std::vector<Step> steps;  // the last step changes the field, so every key before it was read
};

// 25 levels. A refused digit or an ignored key keeps the field; the step
// after it shows that it was read and did nothing.
const KeyCase kKeyCases[] = {
    {"Digits", {{"2", 2}, {"5", 25}}},
    {"RefusedDigitKeepsTheNumber", {{"2", 2}, {"5", 25}, {"5", 25}, {"\x7f", 2}}},
    {"RefusedDigitThenBackspace", {{"3", 3}, {"5", 3}, {"\x7f", 0}, {"1", 1}, {"2", 12}}},
    {"LeadingZero", {{"0", 0}, {"7", 7}}},
    {"BackspaceAsDel", {{"1", 1}, {"9", 19}, {std::string(keys::backspace), 1}}},
    {"BackspaceAsCtrlH", {{"1", 1}, {"9", 19}, {std::string(keys::ctrlh), 1}}},
    {"BackspaceWithNothingSelected", {{"\x7f", 0}, {"4", 4}}},
    {"DownUpNormalMode",
     {{std::string(keys::down), 1}, {std::string(keys::down), 2}, {std::string(keys::up), 1}}},
    {"DownUpApplicationMode",
     {{std::string(keys::appdown), 1},
      {std::string(keys::appdown), 2},
      {std::string(keys::appup), 1}}},
    {"UpToNothingAndNoFurther",
     {{std::string(keys::down), 1},
      {std::string(keys::up), 0},
      {std::string(keys::up), 0},
      {std::string(keys::down), 1}}},
    {"DownStopsAtTheLast", {{"2", 2}, {"5", 25}, {std::string(keys::down), 25}, {"\x7f", 2}}},
    {"KeypadDigits", {{keys::keypaddigit(1), 1}, {keys::keypaddigit(7), 17}}},
    {"KeypadZeroAndNine", {{keys::keypaddigit(0), 0}, {keys::keypaddigit(9), 9}}},
    {"DeleteKeyTakesTheLastDigitBack", {{"2", 2}, {"1", 21}, {"\x1b[3~", 2}, {"1", 21}}},
    {"DeleteKeyWithNothingSelected", {{"\x1b[3~", 0}, {"4", 4}}},
    {"OtherFunctionKeysIgnored", {{"1", 1}, {"\x1bOP", 1}, {"\x1b[2~", 1}, {"2", 2}}},
    // 40 levels a grid column, 160 a page at 50 rows: the jumps are held at
    // the first and the last level.
    {"LeftRightHeld", {{"1", 1}, {"\x1bOD", 1}, {"\x1bOC", 25}, {"\x1bOD", 1}}},
    {"PgUpPgDnHeld", {{"9", 9}, {"\x1b[6~", 25}, {"\x1b[5~", 1}, {"\x1b[6~", 25}}},
    {"HomeEnd", {{"\x1bOF", 25}, {"\x1bOH", 1}, {"\x1bOF", 25}}},
    // A digit after any other key than a digit, Backspace or Delete starts a
    // new number.
    {"HomeThenADigit", {{"\x1bOF", 25}, {"\x1bOH", 1}, {"5", 5}}},
    {"BrowseThenADigit", {{"1", 1}, {"4", 14}, {std::string(keys::down), 15}, {"5", 5}}},
    {"BackspaceThenADigit", {{"1", 1}, {"4", 14}, {"\x7f", 1}, {"5", 15}}},
    {"JumpsWithNothingSelectedGoToTheFirst", {{"\x1b[6~", 1}, {"\x1b[A", 0}, {"\x1bOC", 1}}},
    {"AltCombinationIsNoEsc",
     {{"1", 1},
      {"\x1bx", 1},
      {"\x1b"
       "2",
       1},
      {"2", 2}}},
    {"HighBytesIgnored", {{"1", 1}, {"\xe9", 1}, {"2", 2}}},
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// What reached the screen in `bytes`, escape sequences left out.
std::string drawntext(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      if (static_cast<unsigned char>(bytes[i]) >= 0x20) out += bytes[i];
      continue;
    }
    if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7E)) ++i;
    } else {
      // ESC, intermediates (such as the "(" of a character set), final.
      ++i;
      while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    }
  }
  return out;
}

class Keys : public testing::TestWithParam<KeyCase> {};

TEST_P(Keys, MoveTheSelectionAndEscStillEndsTheRun) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(25));
  const auto names = dir.order();
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  int num = 0;
  for (const Step& step : GetParam().steps) {
    s.send(step.keys);
    ASSERT_TRUE(waitfield(s, l, step.field))
        << "after " << testing::PrintToString(step.keys) << "\n"
        << s.screendump();
    num = step.field;
  }
  // Exactly the selected level is highlighted.
  for (int k = 0; k < 25; ++k) {
    const Cell c = s.cell(l.column(k) + 2, l.row(k));  // the number's last digit
    EXPECT_EQ(!c.defaultfg && c.fgindex == kLightGreen, k + 1 == num) << "entry " << k + 1;
  }
  ASSERT_TRUE(s.running());
  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 147);
  EXPECT_EQ(s.stdoutbytes(), "Krivolan Stage Selection Aborted.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Table, Keys, testing::ValuesIn(kKeyCases),
                         [](const auto& p) { return std::string(p.param.name); });

// No level files: the screen says so; digits other than 0 are refused, the
// moving keys do nothing.
TEST(KeysWithoutLevels, ChangeNothingAndEscEndsTheRun) {
  const Layout l(50);
  GameDir dir({});
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  EXPECT_EQ(s.row(4).substr(0, 41), "No level files (*.dat) in this directory.");
  for (int x = 1; x <= 41; ++x) {
    const Cell c = s.cell(x, 4);
    if (c.text == " ") continue;
    EXPECT_TRUE(!c.defaultfg && c.fgindex == kLightGrey) << "colour at (" << x << ", 4)";
  }
  s.mark();
  for (const std::string_view key :
       {std::string_view("1"), std::string_view("0"), keys::down, keys::appdown, keys::up,
        keys::backspace, std::string_view("r"), std::string_view("\x1bOH"),
        std::string_view("\x1bOF"), std::string_view("\x1b[6~"), std::string_view("\x1bOC"),
        std::string_view("\x1b[3~"), std::string_view("\r")}) {
    s.send(key);
  }
  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 147);
  // Every key was read before Esc; none of them changed a cell.
  const std::string_view keyed = s.sincemark();
  const size_t leave = keyed.find("\x1b[?1049l");
  ASSERT_NE(leave, std::string_view::npos) << testing::PrintToString(std::string(keyed));
  EXPECT_EQ(drawntext(keyed.substr(0, leave)), "");
}

// R marks the selected level and unmarks it again; with nothing selected it
// does nothing.
TEST(Marks, RTogglesTheMarkOfTheSelectedLevelOnly) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(45));
  const auto names = dir.order();
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  auto markof = [&](int num) { return s.cell(l.column(num - 1) + 17, l.row(num - 1)).text; };

  s.send("R");  // nothing selected: no mark anywhere
  s.send("4");
  s.send("2");
  ASSERT_TRUE(waitfield(s, l, 42)) << s.screendump();
  for (int n = 1; n <= 45; ++n) ASSERT_EQ(markof(n), " ") << "level " << n;

  s.send("R");
  ASSERT_TRUE(s.waitfor([&] { return markof(42) == "R"; })) << s.screendump();
  EXPECT_EQ(s.text(l.column(41), l.row(41), 18), entry(42, names[41], 'R'));
  s.send(keys::backspace);
  ASSERT_TRUE(waitfield(s, l, 4));
  s.send("r");
  ASSERT_TRUE(s.waitfor([&] { return markof(4) == "R"; })) << s.screendump();
  EXPECT_EQ(markof(42), "R");
  s.send("r");
  ASSERT_TRUE(s.waitfor([&] { return markof(4) == " "; })) << s.screendump();
  EXPECT_EQ(markof(42), "R");
  for (int n = 1; n <= 45; ++n) {
    if (n != 42) {
      EXPECT_EQ(markof(n), " ") << "level " << n;
    }
  }
  leavewithesc(s);
}

}  // namespace
}  // namespace kvstage::e2e
