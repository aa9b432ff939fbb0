// Marks set with R are remembered in kvstage.stg from one run to the next.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

// One run of the selector: waits for the screen, types, leaves with Esc.
class SelectorRun {
 public:
  explicit SelectorRun(const GameDir& dir) : session_(selector(dir)) {
    EXPECT_TRUE(waitready(session_, layout_)) << session_.screendump();
  }

  std::string markof(int num) const {
    return session_.cell(layout_.column(num - 1) + 17, layout_.row(num - 1)).text;
  }

  // Selects level num by typing it, then presses R.
  void toggle(int num) {
    session_.send(std::string(3, '\x7f'));
    session_.send(std::to_string(num));
    ASSERT_TRUE(waitfield(session_, layout_, num)) << session_.screendump();
    const std::string before = markof(num);
    session_.send("R");
    ASSERT_TRUE(session_.waitfor([&] { return markof(num) != before; })) << session_.screendump();
  }

  void leave() { leavewithesc(session_); }

 private:
  Layout layout_{50};
  Session session_;
};

std::vector<int> marked(const SelectorRun& run, int levels) {
  std::vector<int> nums;
  for (int n = 1; n <= levels; ++n) {
    if (run.markof(n) == "R") nums.push_back(n);
  }
  return nums;
}

TEST(RememberedMarks, SurviveFromOneRunToTheNext) {
  GameDir dir(GameDir::numbered(45));
  {
    SelectorRun first(dir);
    EXPECT_EQ(marked(first, 45), std::vector<int>{}) << "every level starts unmarked";
    first.toggle(3);
    first.toggle(41);
    first.toggle(7);
    first.leave();
  }
  {
    SelectorRun second(dir);
    EXPECT_EQ(marked(second, 45), (std::vector<int>{3, 7, 41}));
    second.toggle(7);
    second.leave();
  }
  SelectorRun third(dir);
  EXPECT_EQ(marked(third, 45), (std::vector<int>{3, 41}));
  third.leave();
}

TEST(RememberedMarks, MatchNamesWhateverTheirLetterCaseAndAreSavedUnderTheLevelsName) {
  GameDir dir({"LEVEL1.DAT", "LEVEL2.DAT", "CAVE.DAT"});
  dir.add("kvstage.stg",
          "\x01level2.dat\r\n\x01gone.dat\r\n\x01"
          "Cave.Dat\r\n!");
  const std::vector<std::string> order = dir.order();
  {
    SelectorRun run(dir);
    for (int n = 1; n <= 3; ++n) {
      const bool remembered = order[n - 1] != "LEVEL1.DAT";
      EXPECT_EQ(run.markof(n), remembered ? "R" : " ") << order[n - 1];
    }
    run.leave();
  }
  std::string want;
  for (const auto& name : order) want += (name == "LEVEL1.DAT" ? '\0' : '\1') + name + "\r\n";
  want += "!";
  EXPECT_EQ(dir.read("kvstage.stg"), want)
      << "the level's own names, in list order; a name with no level file is dropped";
}

}  // namespace
}  // namespace kvstage::e2e
