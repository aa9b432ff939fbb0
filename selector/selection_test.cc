#include "selector/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/random.h"
#include "catalogue/testsupport.h"
#include "screen/console/keys.h"

namespace kvstage {
namespace {

// A key sequence: digits and letters as typed, ^ for Up, v for Down, < for
// Backspace, ! for Enter.
std::vector<uint16_t> keys(const std::string& typed) {
  std::vector<uint16_t> out;
  for (const char c : typed) {
    switch (c) {
      case '^':
        out.push_back(kKeyUp);
        break;
      case 'v':
        out.push_back(kKeyDown);
        break;
      case '<':
        out.push_back(kKeyBackspace);
        break;
      case '!':
        out.push_back(kKeyEnter);
        break;
      default:
        out.push_back(charkey(static_cast<uint8_t>(c)));
    }
  }
  return out;
}

int16_t after(int maxnum, const std::string& typed, int16_t start = 0) {
  const test::List levels = test::numberedlist(maxnum);
  Selection sel{start, static_cast<int16_t>(maxnum)};
  for (const uint16_t key : keys(typed)) {
    EXPECT_EQ(dispatch(key, sel, levels.get()), Outcome::next) << typed;
    EXPECT_GE(sel.num, 0);
    EXPECT_LE(sel.num, maxnum);
  }
  return sel.num;
}

TEST(DispatchTest, SelectionNumber) {
  const struct {
    int maxnum;
    std::string typed;
    int16_t num;
  } cases[] = {
      {25, "25", 25},         {25, "255", 25},
      {25, "35", 3},          {25, "35<", 0},
      {25, "35<12", 12},      {25, "07", 7},
      {25, "00", 0},          {25, "v", 1},
      {25, "vv^", 1},         {25, "v^", 0},
      {25, "^", 0},           {25, "25v", 25},
      {25, "2<", 0},          {25, "<", 0},
      {0, "123v^", 0},        {0, "0", 0},
      {9, "9v", 9},           {32767, "32767", 32767},
      {32767, "32768", 3276}, {32767, "99999", 9999},
      {1000, "1000v", 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after(c.maxnum, c.typed), c.num) << c.maxnum << " levels, typed " << c.typed;
  }
}

TEST(DispatchTest, KeysAreTakenByTheirCharacterWhateverTheScanCode) {
  const struct {
    uint16_t key;
    int16_t num;
  } cases[] = {
      {0x2308, 1},    // Ctrl-H: character 8 is Backspace
      {0x4737, 127},  // keypad 7 with NumLock on: a digit
      {0x0037, 127},  // a digit with no scan code
      {0x5300, 12},   // Delete: character 0, ignored
      {0x001B, 12},   // Ctrl-[: character 27 but not the Esc key code
      {0x00E9, 12},   // characters above 0x7F do nothing
      {0x4B00, 12},   // Left
  };
  for (const auto& c : cases) {
    const test::List levels = test::numberedlist(200);
    Selection sel{12, 200};
    EXPECT_EQ(dispatch(c.key, sel, levels.get()), Outcome::next);
    EXPECT_EQ(sel.num, c.num) << std::hex << c.key;
  }
}

TEST(DispatchTest, MarkToggle) {
  const test::List levels = test::numberedlist(3);
  Selection sel{2, 3};
  const struct {
    int16_t before;
    int16_t after;
  } cases[] = {{0, 1}, {1, 0}, {88, 0}, {-1, 0}, {2, 0}};
  for (const auto& c : cases) {
    for (const uint16_t key : {charkey('R'), charkey('r'), static_cast<uint16_t>(0x0052)}) {
      numtolevel(2, levels.get())->onrand = c.before;
      dispatch(key, sel, levels.get());
      EXPECT_EQ(numtolevel(2, levels.get())->onrand, c.after) << c.before;
      EXPECT_EQ(numtolevel(1, levels.get())->onrand, 0);
      EXPECT_EQ(numtolevel(3, levels.get())->onrand, 0);
    }
  }
  numtolevel(2, levels.get())->onrand = 1;
  Selection none{0, 3};
  dispatch(charkey('R'), none, levels.get());
  EXPECT_EQ(numtolevel(2, levels.get())->onrand, 1) << "R acts only on a selected level";
}

TEST(DispatchTest, EnterHandsOffOnlyWithASelection) {
  const test::List levels = test::numberedlist(3);
  Selection none{0, 3};
  EXPECT_EQ(dispatch(kKeyEnter, none, levels.get()), Outcome::next);
  Selection some{3, 3};
  EXPECT_EQ(dispatch(kKeyEnter, some, levels.get()), Outcome::handoff);
  EXPECT_EQ(dispatch(0x1C0D & 0x00FF, some, levels.get()), Outcome::handoff) << "Ctrl-M";
  EXPECT_EQ(some.num, 3);
}

TEST(DispatchTest, EscShutsDownWhateverIsSelected) {
  const test::List levels = test::numberedlist(3);
  for (const int16_t num : {0, 2}) {
    Selection sel{num, 3};
    EXPECT_EQ(dispatch(kKeyEsc, sel, levels.get()), Outcome::shutdown);
    EXPECT_EQ(sel.num, num);
  }
}

TEST(DispatchTest, QuestionMarkPicksAMarkedLevelOrClears) {
  const test::List levels = test::numberedlist(5);
  Selection sel{4, 5};
  srand(1);
  EXPECT_EQ(dispatch(charkey('?'), sel, levels.get()), Outcome::next);
  EXPECT_EQ(sel.num, 0) << "nothing is marked: the selection is cleared";
  numtolevel(3, levels.get())->onrand = 1;
  for (int i = 0; i < 5; ++i) {
    dispatch(charkey('?'), sel, levels.get());
    EXPECT_EQ(sel.num, 3);
  }
}

}  // namespace
}  // namespace kvstage
