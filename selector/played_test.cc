/*
 * Checks the table's exact text, first for an empty record and then for one finished and one
 * unfinished level.
 */
#include "selector/played.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/support/levels.h"

namespace kvstage {
namespace {

// 2027-01-02T14:05:00Z.
constexpr int64_t kJan2 = 1798898700;

LevelList fivelevels() {
  return test::makelist({{"A.DAT", 0}, {"B.DAT", 0}, {"C.DAT", 0}, {"D.DAT", 0}, {"E.DAT", 0}});
}

TEST(PlayTable, ListsTheLevelsPlayedInListOrder) {
  // The expected stamps are in UTC, and localtime_r need not read TZ itself, hence the tzset.
  ASSERT_EQ(::setenv("TZ", "UTC", 1), 0);
  ::tzset();
  const LevelList bl = fivelevels();
  PlayRecord r;
  EXPECT_EQ(playtable(r, bl),
            "Level  Name          Played  Last played                Status  Time played\n"
            "No level has been played here yet.\n");
  // Level 5 is started before level 3, yet the table must list 3 first.
  r.started(5, "E.DAT", kJan2);
  r.started(3, "C.DAT", kJan2);
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds; level 5 gets no end and shows dashes.
  r.ended(3, 3, 3725);
  EXPECT_EQ(playtable(r, bl),
            "Level  Name          Played  Last played                Status  Time played\n"
            "    3  C.DAT              1  2027-01-02T14:05:00+00:00       3      1:02:05\n"
            "    5  E.DAT              1  2027-01-02T14:05:00+00:00       -            -\n");
}

}  // namespace
}  // namespace kvstage
