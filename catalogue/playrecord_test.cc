/*
 * Checks the text form of a play record, its lookups by level number, and the recorder that keeps
 * it in a file. Most tests build a record by calls or by hand-written text, parse it against a
 * level list and compare the bytes written back, so a fault in either direction shows. The list
 * matters in every parse: it turns the name on a line into a number and sets the order of output.
 * The recorder tests go through a real temporary directory and load the file with fresh recorders.
 */
#include "catalogue/playrecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "catalogue/markplace.h"
#include "tests/support/catalogue.h"
#include "tests/support/levels.h"

namespace kvstage {
namespace {

// 2027-01-02T14:05:00Z.
constexpr int64_t kJan2 = 1798898700;

// Levels are numbered by position from 1, so D.DAT is level 4. The tests pass number and name
// together, and the two must agree for a record to survive parsing.
LevelList fivelevels() {
  return test::makelist({{"A.DAT", 0}, {"B.DAT", 0}, {"C.DAT", 0}, {"D.DAT", 0}, {"E.DAT", 0}});
}

// Binary mode keeps each byte as stored. A file that cannot be opened gives an empty string, so a
// comparison fails instead of throwing.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The constant carries no line end, and a record with no levels is just this one line.
std::string header() { return std::string(kPlayRecordHeader) + "\n"; }

TEST(PlayRecord, BytesReadBackAsTheyWereWrittenInListOrder) {
  const LevelList bl = fivelevels();
  PlayRecord r;
  // Level 4 is started before level 2, yet level 2 must be written first.
  r.started(4, "D.DAT", kJan2);
  r.ended(4, 3, 125);
  r.started(2, "B.DAT", kJan2 + 60);
  r.started(4, "D.DAT", kJan2 + 3600);
  // Seconds add up over the games while the status is replaced: 125 + 720 = 845, and 3 gives way
  // to 0.
  r.ended(4, 0, 720);
  const std::string bytes = r.bytes();
  EXPECT_EQ(bytes, header() +
                       "B.DAT 1 2027-01-02T14:06:00Z - -\n"
                       "D.DAT 2 2027-01-02T15:05:00Z 0 845\n");
  const PlayRecord back = PlayRecord::parse(bytes, bl);
  EXPECT_EQ(back.bytes(), bytes);
  ASSERT_NE(back.of(4), nullptr);
  // The third member tells that an end was seen. Without it the last two are written as dashes, as
  // for B.DAT above.
  EXPECT_EQ(*back.of(4), (Play{2, kJan2 + 3600, true, 0, 845}));
  EXPECT_EQ(back.mark(4), PlayMark::won);
  EXPECT_EQ(back.mark(2), PlayMark::played) << "no end seen";
  EXPECT_EQ(back.mark(1), PlayMark::none);
  EXPECT_EQ(back.of(1), nullptr);
}

// Names of every length, some the start of others, each read back as the
// level of its own line, whether the line is the last or has others after.
TEST(PlayRecord, NamesOfEveryLengthFindTheirLevelsOnly) {
  // The names stand in list order, and names[k] becomes level k + 1.
  const std::vector<std::string> names{
      "A",          "AB",          "ABC.DAT",      "ABCDEFG",      "ABCDEFGH",
      "ABCDEFGH.D", "ABCDEFGH.DA", "ABCDEFGH.DAT", "ABCDEFGH.DAX", "B"};
  test::Entries levels;
  for (const std::string& name : names) levels.emplace_back(name, 0);
  const LevelList bl = test::makelist(levels);
  for (size_t played = 0; played < names.size(); ++played) {
    // Every other level from `played` on, in list order.
    std::string bytes = header();
    // Taking every second name leaves a near namesake out beside each one listed. From 0 the last
    // line is ABCDEFGH.DAX, from 1 it is B. The start count k + 1 differs on each line, so a line
    // given to the wrong level is noticed.
    for (size_t k = played; k < names.size(); k += 2) {
      bytes += names[k] + " " + std::to_string(k + 1) + " 2027-01-02T14:05:00Z 0 1\n";
    }
    const PlayRecord r = PlayRecord::parse(bytes, bl);
    for (size_t k = 0; k < names.size(); ++k) {
      const Play* p = r.of(static_cast<int>(k + 1));
      const bool listed = k >= played && (k - played) % 2 == 0;
      // Must be an ASSERT: p is dereferenced below when the level is listed.
      ASSERT_EQ(p != nullptr, listed) << names[k] << " from " << played;
      if (listed) {
        EXPECT_EQ(p->starts, static_cast<int>(k + 1)) << names[k];
      }
    }
    EXPECT_EQ(r.bytes(), bytes);
  }
}

TEST(PlayRecord, TimesReadBackAsTheSystemWritesThem) {
  const LevelList bl = fivelevels();
  // The values are edges of the calendar: the epoch, the first and last second of 2000-02-29, the
  // start of 2028-02-29, the last second of 2099 and the last second of year 9999, beyond which a
  // year needs five digits.
  for (const int64_t when : {int64_t{0}, int64_t{951782400}, int64_t{951868799}, kJan2,
                             int64_t{1835395200}, int64_t{4102444799}, int64_t{253402300799}}) {
    PlayRecord r;
    r.started(1, "A.DAT", when);
    // The last two values exceed 2^31 - 1, so this needs a 64-bit time_t.
    const auto t = static_cast<time_t>(when);
    tm parts{};
    // The C library serves as an independent reference, in UTC, so the time zone of the machine
    // has no effect.
    ASSERT_NE(gmtime_r(&t, &parts), nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    EXPECT_EQ(r.bytes(), header() + "A.DAT 1 " + stamp + " - -\n") << when;
    const PlayRecord back = PlayRecord::parse(r.bytes(), bl);
    ASSERT_NE(back.of(1), nullptr) << stamp;
    EXPECT_EQ(back.of(1)->laststart, when) << stamp;
  }
  // Leap days only in leap years.
  EXPECT_FALSE(PlayRecord::parse(header() + "A.DAT 1 2028-02-29T00:00:00Z - -\n", bl).empty());
  EXPECT_TRUE(PlayRecord::parse(header() + "A.DAT 1 2027-02-29T00:00:00Z - -\n", bl).empty());
  // 2100 divides by 4 but also by 100 and not by 400, so it has no leap day.
  EXPECT_TRUE(PlayRecord::parse(header() + "A.DAT 1 2100-02-29T00:00:00Z - -\n", bl).empty());
  EXPECT_TRUE(PlayRecord::parse(header() + "A.DAT 1 2027-01-02T24:00:00Z - -\n", bl).empty());
}

TEST(PlayRecord, LevelsNoLongerListedAreDroppedAndNumbersFollowTheList) {
  // The list of this run: C.DAT is now level 1, B.DAT is gone.
  const LevelList bl = test::makelist({{"C.DAT", 0}, {"A.DAT", 0}, {"c.dat", 0}});
  // The lines are not in the order of the new list. Parsing accepts that, and writing puts C.DAT
  // first.
  const std::string bytes = header() +
                            "A.DAT 1 2027-01-02T14:05:00Z 7 10\n"
                            "B.DAT 4 2027-01-02T14:05:00Z 0 10\n"
                            "C.DAT 2 2027-01-02T14:05:00Z 0 99\n";
  const PlayRecord r = PlayRecord::parse(bytes, bl);
  EXPECT_EQ(r.mark(1), PlayMark::won);
  EXPECT_EQ(r.mark(2), PlayMark::played);
  EXPECT_EQ(r.mark(3), PlayMark::none) << "names are matched exactly";
  EXPECT_EQ(r.bytes(), header() +
                           "C.DAT 2 2027-01-02T14:05:00Z 0 99\n"
                           "A.DAT 1 2027-01-02T14:05:00Z 7 10\n");
  // A level first played now goes in its place in the list.
  PlayRecord more = r;
  more.started(3, "c.dat", kJan2 + 1);
  // A new start raises the count from 2 to 3 and moves the time, but status 0 and 99 seconds stay
  // until another end is recorded.
  more.started(1, "C.DAT", kJan2 + 2);
  EXPECT_EQ(more.bytes(), header() +
                              "C.DAT 3 2027-01-02T14:05:02Z 0 99\n"
                              "A.DAT 1 2027-01-02T14:05:00Z 7 10\n"
                              "c.dat 1 2027-01-02T14:05:01Z - -\n");
  EXPECT_EQ(PlayRecord::parse(more.bytes(), bl).bytes(), more.bytes());
}

TEST(PlayRecord, ALineWithDamagedFieldsIsNoRecordOfItsLevelAlone) {
  const LevelList bl = fivelevels();
  const std::string bytes = header() +
                            "A.DAT 1 2027-01-02T14:05:00Z 0 10\n"
                            "B.DAT x 2027-01-02T14:05:00Z 0 10\n"
                            "C.DAT 2 2027-01-02T14:05:00Z 3 20\n";
  PlayRecord r = PlayRecord::parse(bytes, bl);
  EXPECT_EQ(r.mark(1), PlayMark::won);
  EXPECT_EQ(r.mark(2), PlayMark::none);
  EXPECT_EQ(r.mark(3), PlayMark::played);
  // With three levels, the search from 1 stops at 2, because a level whose line was dropped counts
  // as unplayed.
  EXPECT_EQ(r.nextunplayed(1, 3), 2);
  // Started again, it is recorded afresh; rewritten, the damage is gone.
  r.started(2, "B.DAT", kJan2);
  EXPECT_EQ(r.bytes(), header() +
                           "A.DAT 1 2027-01-02T14:05:00Z 0 10\n"
                           "B.DAT 1 2027-01-02T14:05:00Z - -\n"
                           "C.DAT 2 2027-01-02T14:05:00Z 3 20\n");
}

TEST(PlayRecord, ADamagedOrForeignRecordIsNone) {
  const LevelList bl = fivelevels();
  const std::string good = "A.DAT 1 2027-01-02T14:05:00Z 0 10\n";
  // Each case must void the record. The one cut short matters since "0 1" would otherwise pass for
  // one second of play. In the blank line case even the sound A.DAT line is lost, unlike its
  // neighbours in the test above. The binary case gives its length, 7, because a plain C string
  // would end at the first zero byte.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"another header", "kvstage play record 2\n" + good},
      {"no header", good},
      {"cut short", header() + "A.DAT 1 2027-01-02T14:05:00Z 0 1"},
      {"a field missing", header() + "A.DAT 1 2027-01-02T14:05:00Z 0\n"},
      {"a field more", header() + "A.DAT 1 2027-01-02T14:05:00Z 0 10 x\n"},
      {"no starts", header() + "A.DAT 0 2027-01-02T14:05:00Z 0 10\n"},
      {"a sign", header() + "A.DAT +1 2027-01-02T14:05:00Z 0 10\n"},
      {"a negative status", header() + "A.DAT 1 2027-01-02T14:05:00Z -1 10\n"},
      {"a day that is none", header() + "A.DAT 1 2027-02-30T14:05:00Z 0 10\n"},
      {"a local time", header() + "A.DAT 1 2027-01-02T14:05:00+01:00 0 10\n"},
      {"a status without time", header() + "A.DAT 1 2027-01-02T14:05:00Z 0 -\n"},
      {"a name with a tab", header() + "A.DAT\t1 2027-01-02T14:05:00Z 0 10\n"},
      {"a blank line", header() + good + "\n"},
      {"CR LF", header() + "A.DAT 1 2027-01-02T14:05:00Z 0 10\r\n"},
      {"binary", std::string("\x7f"
                             "ELF\0\0\0",
                             7)},
  };
  for (const auto& c : cases) {
    const PlayRecord r = PlayRecord::parse(c.bytes, bl);
    EXPECT_TRUE(r.empty()) << c.what;
    EXPECT_EQ(r.bytes(), header()) << c.what;
  }
  // Guards the cases above: were the good line itself refused, they would pass for the wrong
  // reason.
  EXPECT_FALSE(PlayRecord::parse(header() + good, bl).empty()) << "the good line alone";
}

TEST(PlayRecord, NextUnplayedGoesRoundTheList) {
  PlayRecord r;
  // One name does for all three, as the search goes by number alone.
  for (const int num : {2, 3, 5}) r.started(num, "X.DAT", kJan2);
  const struct {
    int from;
    int next;
  } cases[] = {{0, 1}, {1, 4}, {3, 4}, {4, 1}, {5, 1}};
  // The search begins after `from` and wraps at the count: from 1 it passes 2 and 3 to reach 4,
  // from 4 it passes 5 and comes round to 1. From 0 it begins at level 1.
  for (const auto& c : cases) EXPECT_EQ(r.nextunplayed(c.from, 5), c.next) << "from " << c.from;
  r.started(1, "X.DAT", kJan2);
  EXPECT_EQ(r.nextunplayed(4, 5), 4) << "the only one left is the selected one";
  r.started(4, "X.DAT", kJan2);
  // Zero is no level's number, so it can stand for "none left".
  EXPECT_EQ(r.nextunplayed(4, 5), 0);
  EXPECT_EQ(r.nextunplayed(0, 5), 0);
  EXPECT_EQ(PlayRecord{}.nextunplayed(0, 0), 0) << "no level at all";
}

TEST(PlayRecorder, KeepsTheRecordInTheStateDirectory) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const StateDirectory dir(tmp.file("state/kvstage"), "/games/krivolan");
  const std::string file = dir.file(kPlayRecordSuffix);
  // The file is named after the game directory: the leading slash goes, the inner one becomes a
  // dash, and the suffix follows.
  EXPECT_EQ(file, tmp.file("state/kvstage/games-krivolan.play"));
  const LevelList bl = fivelevels();
  {
    PlayRecorder recorder(&dir);
    EXPECT_TRUE(recorder.load(bl).empty()) << "no file yet";
    recorder.starting(2, "B.DAT", kJan2);
    // Takes the status and the time of the end, not a length: 90 seconds after the start gives "7
    // 90" in the file.
    recorder.started(7, kJan2 + 90);
    recorder.starting(3, "C.DAT", kJan2 + 100);
    recorder.started(std::nullopt, kJan2 + 100);
    // Withdraws the start of C.DAT, so neither a count nor a line of it remains, while B.DAT
    // stays.
    recorder.takeback();  // C.DAT could not be started after all
  }
  struct stat st {};
  // lstat does not follow links, so the check below is on the entry itself and a symbolic link
  // would fail it.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The first recorder is gone by now, so the record has to come from the file.
  PlayRecorder again(&dir);
  const PlayRecord& r = again.load(bl);
  EXPECT_EQ(r.bytes(), header() + "B.DAT 1 2027-01-02T14:05:00Z 7 90\n");
  // A damaged record is read as none and rewritten whole at the next game.
  ASSERT_TRUE(tmp.write("state/kvstage/games-krivolan.play", "kvstage play record 1\nB.DAT x"));
  PlayRecorder damaged(&dir);
  EXPECT_TRUE(damaged.load(bl).empty());
  damaged.starting(1, "A.DAT", kJan2);
  // Ending in the second of the start is a valid game of 0 seconds, written as 0 and not as a
  // dash.
  damaged.started(0, kJan2);
  EXPECT_EQ(contents(file), header() + "A.DAT 1 2027-01-02T14:05:00Z 0 0\n");
}

TEST(PlayRecorder, RecordsNothingWithoutAStateDirectory) {
  const StateDirectory none("", "/games/krivolan");
  const LevelList bl = fivelevels();
  // A directory object and a null pointer are both accepted. The cast gives the two list elements
  // one type, which the loop needs for deduction.
  for (const StateDirectory* dir : {&none, static_cast<const StateDirectory*>(nullptr)}) {
    PlayRecorder recorder(dir);
    EXPECT_TRUE(recorder.load(bl).empty());
    recorder.starting(1, "A.DAT", kJan2);
    recorder.started(0, kJan2);
    // The record in memory stays empty too, so within the run the level does not count as played.
    EXPECT_TRUE(recorder.record().empty());
  }
}

}  // namespace
}  // namespace kvstage
