/*
 * Checks playline's wording, and what it drops as the room shrinks, by comparing whole lines for
 * fixed plays and widths.
 */
#include "screen/playmarks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kvstage {
namespace {

// 2027-01-02T14:05:00Z.
constexpr int64_t kJan2 = 1798898700;

TEST(PlayLine, LeavesOutWhatIsNotKnownAndWhatDoesNotFit) {
  // playline tells local time, so the zone is fixed first; tzset makes the C library take it up
  // before the first conversion.
  ASSERT_EQ(::setenv("TZ", "UTC", 1), 0);
  ::tzset();
  // With ended false, neither minutes nor status is told, whatever the last two fields hold.
  const Play once{1, kJan2, false, 0, 0};
  // 860 seconds, which divide down to 14 whole minutes.
  const Play often{3, kJan2, true, 0, 14 * 60 + 20};
  const Play brief{2, kJan2, true, 143, 5};
  const struct {
    Play play;
    int room;
    std::string line;
  } cases[] = {
      {once, 80, ": played once, last 2 Jan 2027."},
      {often, 80, ": played 3 times, last 2 Jan 2027, 14 min in all, last status 0."},
      {brief, 80, ": played 2 times, last 2 Jan 2027, under 1 min in all, last status 143."},
      // Beside the page line: what does not fit is left out, not cut.
      {often, 48 - 11, ": played 3 times, last 2 Jan 2027."},
      {often, 48 - 5, ": played 3 times, last 2 Jan 2027."},
      {often, 33, ": played 3 times, 14 min in all."},
      {often, 20, ": played 3 times."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(playline(c.play, c.room), c.line) << c.room;
    EXPECT_LE(static_cast<int>(playline(c.play, c.room).size()), std::max(c.room, 18));
  }
}

}  // namespace
}  // namespace kvstage
