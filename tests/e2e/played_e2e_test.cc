// The play record as a player meets it: the marks beside the levels played,
// row 3's line about the selected one, N for the next level not played, and
// --played.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/markplace.h"
#include "catalogue/playrecord.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kCheck[] = "\u221a";  // code page 437's 0xFB
constexpr char kDot[] = "\u00b7";    // 0xFA

// A game directory and a state directory beside it, for runs in UTC.
struct Played {
  explicit Played(int levels) : dir(GameDir::numbered(levels, "LEV")), state({}) { placegame(dir); }
  Options run(std::vector<std::string> args = {}, int rows = 50) const {
    Options o = selector(dir, rows);
    o.args = std::move(args);
    o.env = {{"XDG_STATE_HOME", state.path()}, {"TZ", "UTC"}};
    return o;
  }
  // The record's file, as the state directory names it for the game directory.
  std::string recordfile() const {
    const StateDirectory sd(state.path() + "/kvstage", fs::canonical(dir.path()).string());
    return sd.file(kPlayRecordSuffix);
  }
  std::string record() const {
    std::ifstream in(recordfile(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void writerecord(const std::string& bytes) const {
    fs::create_directories(state.path() + "/kvstage");
    std::ofstream(recordfile(), std::ios::binary) << bytes;
  }
  std::string name(int num) const { return dir.order()[static_cast<size_t>(num - 1)]; }

  GameDir dir;
  GameDir state;
};

// Today in the form row 3 gives a day: "3 Jan 2027".
std::string today() {
  const time_t now = std::time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%d %b %Y", &utc);
  return text[0] == '0' ? text + 1 : text;
}

// The cell before the separator of level num's entry on its page.
Cell playedcell(const Session& s, const Layout& l, int num) {
  const auto [x, y] = l.place(num);
  return s.cell(x + 18, y);
}

// Level num's whole entry, 19 columns, as drawn without a record.
bool unmarked(const Session& s, const Layout& l, int num, const std::string& name) {
  const auto [x, y] = l.place(num);
  return s.text(x, y, 19) == entry(num, name) + " ";
}

// Plays level num under --return with the stand-in ending with status, and
// waits for the grid to come back saying so.
void play(Session& s, const Played& p, const Layout& l, int num, int status) {
  p.dir.add("standin.status", std::to_string(status));
  s.send(std::string(3, '\x7f') + std::to_string(num));
  ASSERT_TRUE(waitfield(s, l, num)) << s.screendump();
  s.send(keys::enter);
  const std::string line =
      p.name(num) + ": the game ended with status " + std::to_string(status) + ".";
  ASSERT_TRUE(s.waitfortext(3, line)) << s.screendump() << s.stderrtext();
  ASSERT_TRUE(waitfield(s, l, num)) << s.screendump();
}

TEST(PlayRecord, WithReturnTheMarksAndRow3SayHowEachGameEnded) {
  const Layout l(50);
  const Played p(6);
  {
    Session s(p.run({"--return"}));
    ASSERT_TRUE(waitready(s, l)) << s.screendump();
    const std::string rline = "R: Mark/unmark the highlighted level with R .";
    EXPECT_EQ(s.row(l.maxbottom + 3), rline) << "no record: the key help as it always was";
    play(s, p, l, 2, 0);
    EXPECT_EQ(s.row(l.maxbottom + 3), rline + "  N: Next level not played.");
    play(s, p, l, 4, 3);
    // A check for the level whose game ended with 0, in light green; a dot
    // for the other, in the bar's own colours; every other entry as ever.
    EXPECT_EQ(playedcell(s, l, 2).text, kCheck) << s.screendump();
    EXPECT_EQ(playedcell(s, l, 2).fgindex, kLightGreen);
    EXPECT_FALSE(playedcell(s, l, 2).reverse);
    EXPECT_EQ(playedcell(s, l, 4).text, kDot);
    EXPECT_TRUE(playedcell(s, l, 4).reverse) << "in the bar";
    EXPECT_EQ(playedcell(s, l, 4).fgindex, s.cell(l.place(4).first, l.place(4).second).fgindex);
    for (const int num : {1, 3, 5, 6}) EXPECT_TRUE(unmarked(s, l, num, p.name(num))) << num;
    // Row 3 speaks of the selected level once the game's line is gone.
    s.send(keys::up);
    ASSERT_TRUE(waitfield(s, l, 3)) << s.screendump();
    EXPECT_EQ(s.row(3), "") << "a level never played";
    s.send(keys::up);
    ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
    EXPECT_EQ(s.row(3), p.name(2) + ": played once, last " + today() +
                            ", under 1 min in all, last status 0.");
    EXPECT_EQ(s.cell(1, 3).fgindex, kLightGrey);
    play(s, p, l, 2, 3);
    s.send(keys::down);
    s.send(keys::up);
    ASSERT_TRUE(s.waitfortext(3, "played 2 times")) << s.screendump();
    EXPECT_EQ(s.row(3), p.name(2) + ": played 2 times, last " + today() +
                            ", under 1 min in all, last status 3.");
    EXPECT_EQ(playedcell(s, l, 2).text, kDot) << "the last game counts";
    leavewithesc(s);
    EXPECT_EQ(s.stderrtext(), "");
  }
  // The next start shows them all again, the last level played selected.
  Session s(p.run());
  ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
  ASSERT_TRUE(s.waitfortext(3, "played 2 times")) << s.screendump();
  EXPECT_EQ(playedcell(s, l, 2).text, kDot);
  EXPECT_EQ(playedcell(s, l, 4).text, kDot);
  EXPECT_EQ(playedcell(s, l, 4).fgindex, kLightGrey);
  for (const int num : {1, 3, 5, 6}) EXPECT_TRUE(unmarked(s, l, num, p.name(num))) << num;
  leavewithesc(s);
  const std::string stamp = "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";
  std::istringstream lines(p.record());
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, kPlayRecordHeader);
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(line.starts_with(p.name(2) + " 2 ")) << line;
  // Status 3; the seconds are whole ones, so two short games may have crossed one.
  EXPECT_TRUE(std::regex_search(line, std::regex(" 3 [0-2]$"))) << line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(line.starts_with(p.name(4) + " 1 ")) << line;
  EXPECT_FALSE(std::getline(lines, line)) << "only the levels played";
}

TEST(PlayRecord, WithoutReturnTheStartIsRecordedBeforeTheGameTakesOver) {
  const Layout l(50);
  const Played p(4);
  {
    Session s(p.run());
    ASSERT_TRUE(waitready(s, l)) << s.screendump();
    s.send("3");
    ASSERT_TRUE(waitfield(s, l, 3)) << s.screendump();
    s.send(keys::enter);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(gamearguments(p.dir), (std::vector<std::string>{"-dat", p.name(3)}));
  }
  Session s(p.run());
  ASSERT_TRUE(waitfield(s, l, 3)) << s.screendump();
  ASSERT_TRUE(s.waitfortext(3, "played once")) << s.screendump();
  EXPECT_EQ(s.row(3), p.name(3) + ": played once, last " + today() + ".") << "no end was seen";
  EXPECT_EQ(playedcell(s, l, 3).text, kDot);
  leavewithesc(s);
}

TEST(PlayRecord, NothingIsRecordedForAGameThatCannotStart) {
  const Layout l(50);
  const struct {
    const char* what;
    bool present;  // krivolan.exe is there, but not executable
    int status;
  } cases[] = {{"no game", false, 127}, {"a game that cannot be run", true, 126}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Played p(4);
    const fs::path game = fs::path(p.dir.path()) / "krivolan.exe";
    if (c.present) {
      fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write);
    } else {
      fs::remove(game);
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--return"}}) {
      Session s(p.run(args));
      ASSERT_TRUE(s.waitfortext(l.height, kLastHelpLine)) << s.screendump();
      s.send(std::string(keys::backspace) + "2");  // past the last level played, if any
      ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
      s.send(keys::enter);
      const auto status = s.waitexit();
      ASSERT_TRUE(status.has_value()) << s.screendump();
      EXPECT_EQ(status->code, c.status);
    }
    Session s(p.run({"--played"}));
    ASSERT_TRUE(s.waitexit().has_value());
    EXPECT_TRUE(s.stdoutbytes().ends_with("\nNo level has been played here yet.\n"))
        << s.stdoutbytes();
  }
}

// A record of every level of p but those in `unplayed`.
std::string recordwithout(const Played& p, int levels, const std::vector<int>& unplayed) {
  std::string bytes = std::string(kPlayRecordHeader) + "\n";
  for (int num = 1; num <= levels; ++num) {
    if (std::find(unplayed.begin(), unplayed.end(), num) != unplayed.end()) continue;
    bytes += p.name(num) + " 1 2027-01-02T14:05:00Z " + (num % 2 == 0 ? "0 60\n" : "- -\n");
  }
  return bytes;
}

TEST(NextUnplayed, GoesRoundTheListToTheLevelsNeverPlayed) {
  const Layout l(25);  // 60 levels a page
  const Played p(130);
  p.writerecord(recordwithout(p, 130, {7, 100}));
  Session s(p.run({}, 25));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  const struct {
    int selected;
    const char* page;
  } steps[] = {
      {7, "Levels 1-60 of 130"},  // from the first, none selected
      {100, "Levels 61-120 of 130"},
      {7, "Levels 1-60 of 130"},  // round the list
  };
  for (const auto& step : steps) {
    s.send("N");
    ASSERT_TRUE(waitfield(s, l, step.selected)) << s.screendump();
    // A level never played: nothing beside the page line.
    EXPECT_EQ(s.row(3), std::string(49, ' ') + step.page);
  }
  // With the find line open N is a letter of the text.
  s.send("/n");
  ASSERT_TRUE(s.waitfortext(3, "Find: n")) << s.screendump();
  s.send(keys::esc);
  ASSERT_TRUE(s.waitfor([&] { return s.text(1, 3, 7) != "Find: n"; })) << s.screendump();
  EXPECT_EQ(field(s, l), fieldfor(7));
  leavewithesc(s);
}

TEST(NextUnplayed, SaysSoWhenEveryLevelWasPlayed) {
  const Layout l(50);
  const Played p(12);
  p.writerecord(recordwithout(p, 12, {}));
  Session s(p.run());
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("5");
  ASSERT_TRUE(waitfield(s, l, 5)) << s.screendump();
  ASSERT_TRUE(s.waitfortext(3, "played once")) << s.screendump();
  EXPECT_EQ(s.row(3), p.name(5) + ": played once, last 2 Jan 2027.");
  s.send("n");
  ASSERT_TRUE(s.waitfortext(3, "Every level here has been played.")) << s.screendump();
  EXPECT_EQ(s.row(3), "Every level here has been played.");
  EXPECT_EQ(field(s, l), fieldfor(5)) << "the selection stays";
  // The next key takes the line away, and row 3 speaks of the level again.
  s.send(keys::down);
  ASSERT_TRUE(waitfield(s, l, 6)) << s.screendump();
  ASSERT_TRUE(s.waitfortext(3, "played once, last 2 Jan 2027, 1 min in all, last status 0."))
      << s.screendump();
  for (int num = 1; num <= 12; ++num) {
    EXPECT_EQ(playedcell(s, l, num).text, num % 2 == 0 ? kCheck : kDot) << num;
  }
  leavewithesc(s);
}

TEST(PlayedOption, PrintsTheRecordWithoutTouchingTheTerminal) {
  const Played p(5);
  const std::string header =
      "Level  Name          Played  Last played                Status  Time played\n";
  {
    Session s(p.run({"--played"}));
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(s.stdoutbytes(), header + "No level has been played here yet.\n");
    EXPECT_EQ(s.ptybytes(), "");
    EXPECT_EQ(s.stderrtext(), "");
  }
  p.writerecord(std::string(kPlayRecordHeader) + "\n" + p.name(4) +
                " 3 2027-01-02T14:05:00Z 0 845\n" + p.name(2) + " 1 2027-01-03T08:00:00Z - -\n" +
                "GONE.DAT 9 2027-01-03T08:00:00Z 1 1\n");
  Session s(p.run({"--played"}));
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(s.stdoutbytes(), header + "    2  " + p.name(2) +
                                 "         1  2027-01-03T08:00:00+00:00       -  " +
                                 "          -\n" + "    4  " + p.name(4) +
                                 "         3  2027-01-02T14:05:00+00:00       0      0:14:05\n");
  EXPECT_EQ(s.ptybytes(), "");
}

TEST(PlayRecord, ADamagedRecordIsIgnoredAndRewritten) {
  const Layout l(50);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut short", std::string(kPlayRecordHeader) + "\nLEV1.DAT 2 2027-01-0"},
      {"foreign", "\x89PNG\r\n\x1a\n" + std::string(5000, '\xff')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Played p(5);
    p.writerecord(c.bytes);
    Session s(p.run({"--return"}));
    ASSERT_TRUE(waitready(s, l)) << s.screendump();
    for (int num = 1; num <= 5; ++num) EXPECT_TRUE(unmarked(s, l, num, p.name(num))) << num;
    play(s, p, l, 1, 0);
    leavewithesc(s);
    EXPECT_EQ(s.stderrtext(), "");
    const std::string now = p.record();
    EXPECT_TRUE(now.starts_with(std::string(kPlayRecordHeader) + "\n" + p.name(1) + " 1 ")) << now;
    EXPECT_TRUE(std::regex_search(now, std::regex(" 0 [01]\n$"))) << now;
  }
}

}  // namespace
}  // namespace kvstage::e2e
