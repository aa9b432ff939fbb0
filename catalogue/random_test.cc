#include "catalogue/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "catalogue/level.h"
#include "tests/support/levels.h"

namespace kvstage {
namespace {

// The first results of the generator after seedrandom(seed).
struct Sequence {
  uint16_t seed;
  std::vector<int16_t> results;
};

TEST(Generator, GivesTheKnownSequenceForEachSeed) {
  const Sequence cases[] = {
      {1, {346, 130, 10982, 1090, 11656, 7117}},
      {0, {0, 346, 130, 10982}},
      // States with bit 31 set (the 2nd and 4th) show that it is dropped.
      {0xFFFF, {19674, 22826, 13739, 4027}},
      {0x1234, {8151, 11177, 8835}},
  };
  for (const Sequence& c : cases) {
    seedrandom(c.seed);
    for (size_t i = 0; i < c.results.size(); ++i) {
      EXPECT_EQ(nextrandom(), c.results[i]) << "seed " << c.seed << ", draw " << i + 1;
    }
  }
}

TEST(Generator, SeedingReplacesTheWholeState) {
  seedrandom(0xFFFF);
  for (int i = 0; i < 10; ++i) nextrandom();  // upper state bits are now set
  seedrandom(1);
  EXPECT_EQ(nextrandom(), 346);
  EXPECT_EQ(nextrandom(), 130);
}

TEST(Generator, StaysWithinItsRange) {
  seedrandom(0xBEEF);
  for (int i = 0; i < 100000; ++i) {
    const int16_t r = nextrandom();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
  }
}

// randombelow(n) after seedrandom(seed): the first draw r reduced to r * n / 32768.
struct Reduction {
  uint16_t seed;  // gives a first draw of r
  int16_t n;
  int16_t expected;
};

TEST(Reduction, ScalesTheDrawDown) {
  const Reduction cases[] = {
      {1, 1, 0},        // 346: one choice is always 0
      {1, 3, 0},        // 346 * 3 / 32768
      {1, 100, 1},      // 346 * 100 / 32768 = 1.05
      {1, 1000, 10},    // 346000 / 32768 = 10.56: rounded down
      {1, 32767, 345},  // the product needs 32 bits
      {0xFFFF, 32767, 19673},
      {0xFFFF, 5, 3},  // 19674 * 5 / 32768 = 3.002
      {0, 32767, 0},   // a draw of 0
  };
  for (const Reduction& c : cases) {
    seedrandom(c.seed);
    EXPECT_EQ(randombelow(c.n), c.expected) << "seed " << c.seed << ", n " << c.n;
  }
}

TEST(Reduction, StaysBelowTheCount) {
  for (const int16_t n : {int16_t{1}, int16_t{2}, int16_t{7}, int16_t{32767}}) {
    seedrandom(7);
    for (int i = 0; i < 20000; ++i) {
      const int16_t k = randombelow(n);
      ASSERT_GE(k, 0);
      ASSERT_LT(k, n) << "n " << n;
    }
  }
}

// A level list with one record for each mark, numbered from 1.
class MarkedList {
 public:
  explicit MarkedList(const std::vector<int16_t>& marks) {
    test::Entries all;
    for (const int16_t mark : marks) all.emplace_back("L.DAT", mark);
    list_ = test::makelist(all);
  }

  const LevelList& head() const { return list_; }

 private:
  LevelList list_;
};

std::vector<int16_t> marks(size_t count, int16_t mark) { return std::vector<int16_t>(count, mark); }

// The picks of successive '?' presses after seedrandom(seed).
struct PickOrder {
  const char* what;
  std::vector<int16_t> marks;
  uint16_t seed;
  std::vector<int16_t> picks;
};

TEST(Randnum, PicksTheMarkedLevelsInTheGeneratorsOrder) {
  // Seed 1 draws 346, 130, 10982, 1090, 11656, 7117.
  std::vector<int16_t> everyother;
  everyother.reserve(200);
  for (int i = 0; i < 200; ++i) everyother.push_back(static_cast<int16_t>(i % 2));
  const PickOrder cases[] = {
      {"one marked level", {0, 0, 1, 0}, 1, {3, 3, 3, 3, 3, 3}},
      // k = 0, 0, 1, 0, 1, 0
      {"three marked levels", {1, 0, 1, 1, 0}, 1, {1, 1, 3, 1, 3, 1}},
      // k = 1, 0, 33, 3, 35, 21
      {"a hundred marked levels", marks(100, 1), 1, {2, 1, 34, 4, 36, 22}},
      // the (k+1)-th marked level is level 2k+2
      {"marked levels among unmarked ones", everyother, 1, {4, 2, 68, 8, 72, 44}},
      // seed 0 draws 0 first: the first marked level
      {"a first draw of 0", marks(100, 1), 0, {1, 2, 1, 34}},
  };
  for (const PickOrder& c : cases) {
    const MarkedList list(c.marks);
    seedrandom(c.seed);
    for (size_t i = 0; i < c.picks.size(); ++i) {
      EXPECT_EQ(randnum(list.head()), c.picks[i]) << c.what << ", press " << i + 1;
    }
  }
}

TEST(Randnum, CountsAndPicksOnlyAMarkOfOne) {
  // Level 1 holds 2 and 100 levels hold 1. Seed 1 draws 346: of 100 marked
  // levels the second is picked, level 3; had the 2 counted, 346 * 101 /
  // 32768 = 1 would pick level 2.
  std::vector<int16_t> list = {2};
  const auto ones = marks(100, 1);
  list.insert(list.end(), ones.begin(), ones.end());
  const MarkedList withtwo(list);
  seedrandom(1);
  EXPECT_EQ(randnum(withtwo.head()), 3);

  // Marks that are not 1 are never picked, however often '?' is pressed.
  const MarkedList mixed({2, 1, -1, 255, 0, 1, 2});
  seedrandom(99);
  for (int i = 0; i < 1000; ++i) {
    const int16_t pick = randnum(mixed.head());
    ASSERT_TRUE(pick == 2 || pick == 6) << "picked level " << pick;
  }
}

TEST(Randnum, WithNothingMarkedGivesZeroAndLeavesTheGeneratorAlone) {
  const std::vector<std::vector<int16_t>> cases = {
      {},         // no levels at all
      {0, 0, 0},  // none marked
      {0, 2, 0},  // only a mark that is not 1
      {-1, 255, 2, 3},
  };
  for (const auto& c : cases) {
    const MarkedList list(c);
    seedrandom(1);
    EXPECT_EQ(randnum(list.head()), 0) << c.size() << " levels";
    EXPECT_EQ(randnum(list.head()), 0) << c.size() << " levels";
    EXPECT_EQ(nextrandom(), 346) << "the generator advanced, " << c.size() << " levels";
  }
}

TEST(Randnum, LeavesTheListAsItWas) {
  const MarkedList list({1, 0, 2, 1});
  seedrandom(5);
  randnum(list.head());
  std::vector<int16_t> after;
  int16_t expectednum = 0;
  for (const level& l : list.head()) {
    after.push_back(l.onrand);
    EXPECT_EQ(l.num, ++expectednum);
  }
  EXPECT_EQ(after, (std::vector<int16_t>{1, 0, 2, 1}));
}

int64_t clockat0x12340001() { return 0x12340001; }
int64_t clockat0x10000() { return 0x10000; }
int64_t clockatmax() { return 0x7FFFFFFFFFFFFFFF; }

TEST(Randomize, SeedsWithTheLowSixteenBitsOfTheClock) {
  struct Case {
    Clock clock;
    std::vector<int16_t> results;
  };
  const Case cases[] = {
      {clockat0x12340001, {346, 130}},  // seed 1
      {clockat0x10000, {0, 346, 130}},  // seed 0
      {clockatmax, {19674, 22826}},     // seed 0xFFFF
  };
  for (const Case& c : cases) {
    seedrandom(12345);
    nextrandom();
    randomize(c.clock);
    for (size_t i = 0; i < c.results.size(); ++i) {
      EXPECT_EQ(nextrandom(), c.results[i]) << "clock " << c.clock() << ", draw " << i + 1;
    }
  }
}

TEST(Randomize, TheSameSecondGivesTheSamePicks) {
  const MarkedList list(marks(30, 1));
  std::vector<int16_t> first(10);
  std::vector<int16_t> second(10);
  randomize(clockat0x12340001);
  for (int16_t& pick : first) pick = randnum(list.head());
  randomize(clockat0x12340001);
  for (int16_t& pick : second) pick = randnum(list.head());
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace kvstage
