// Every way kvstage ends: Esc, the hand-off to the game, a hand-off that
// fails, and the stop signals sent from outside or by a terminal that goes
// away. Each one saves the marks of the run, gives the terminal back as it
// was found and ends with its own exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"
#include "tests/e2e/shellrun.h"

namespace kvstage::e2e {
namespace {

constexpr int kFieldRow = 45;  // maxbottom on 50 rows
const std::vector<std::string> kLevels = {"ONE.DAT", "TWO.DAT", "THREE.DAT", "FOUR.DAT"};

// Records the modes the game found and ends with a status of its own.
constexpr char kGame[] = "#!/bin/sh\nstty -g > .stty-game\nexit 7\n";

enum class Game { none, runs, notexecutable };

struct WayOut {
  const char* name;
  std::string key;  // pressed after marking level 2; empty: none
  int signal;       // sent after marking level 2; 0: none
  Game game;
  int status;
};

void PrintTo(const WayOut& w, std::ostream* os) { *os << w.name; }

void setupgame(GameDir& dir, Game game) {
  if (game == Game::none) return;
  dir.add("krivolan.exe", kGame);
  if (game == Game::runs) chmod((dir.path() + "/krivolan.exe").c_str(), 0755);
}

// The stage mark file with level 2, in the directory's order, marked.
std::string marksoftworun(const GameDir& dir) {
  std::string expected;
  int num = 0;
  for (const auto& name : dir.order()) {
    expected += std::string(1, ++num == 2 ? '\1' : '\0') + name + "\r\n";
  }
  return expected + "!";
}

// Selects level 2 and marks it, as the user sees it.
void marklevel2(Session& s) {
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  s.send("2R");
  ASSERT_TRUE(s.waitfor([&] { return s.text(18, 5, 1) == "R"; })) << s.screendump();
}

class WaysOut : public ::testing::TestWithParam<WayOut> {};

// Run directly: the exit status is the program's own, not a death by signal.
TEST_P(WaysOut, SaveTheMarksAndEndWithTheirStatus) {
  const WayOut& w = GetParam();
  GameDir dir(kLevels);
  setupgame(dir, w.game);
  Session s(selector(dir));
  marklevel2(s);
  if (!w.key.empty()) s.send(w.key);
  if (w.signal != 0) s.signal(w.signal);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(status->code, w.status);
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
  // Only Esc writes the closing line.
  EXPECT_EQ(s.stdoutbytes(), w.status == 147 ? "Krivolan Stage Selection Aborted.\r\n" : "");
  if (w.signal != 0) {
    EXPECT_EQ(s.stderrtext(), "");
  }
}

// Run from a shell: the shell, and the game, find the terminal as it was.
TEST_P(WaysOut, GiveTheTerminalBack) {
  const WayOut& w = GetParam();
  GameDir dir(kLevels);
  setupgame(dir, w.game);
  Session s(shellrun(dir));
  marklevel2(s);
  if (!w.key.empty()) s.send(w.key);
  if (w.signal != 0) kill(kvstagepid(s), w.signal);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, w.status);
  expectgivenback(s, dir);
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
  if (w.status == 7) {  // the game ran
    EXPECT_EQ(dir.read(".stty-game"), dir.read(".stty-before"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exits, WaysOut,
    ::testing::Values(WayOut{"esc", std::string(keys::esc), 0, Game::runs, 147},
                      WayOut{"handoff", std::string(keys::enter), 0, Game::runs, 7},
                      WayOut{"nogame", std::string(keys::enter), 0, Game::none, 127},
                      WayOut{"gamenotexecutable", std::string(keys::enter), 0, Game::notexecutable,
                             126},
                      WayOut{"sigterm", "", SIGTERM, Game::runs, 128 + SIGTERM},
                      WayOut{"sighup", "", SIGHUP, Game::runs, 128 + SIGHUP},
                      WayOut{"sigint", "", SIGINT, Game::runs, 128 + SIGINT},
                      WayOut{"sigquit", "", SIGQUIT, Game::runs, 128 + SIGQUIT}),
    [](const auto& info) { return std::string(info.param.name); });

// The window closed: the terminal goes away under the program, which saves
// the marks and ends as on SIGHUP.
TEST(Hangup, SavesTheMarksWhenTheTerminalGoesAway) {
  GameDir dir(kLevels);
  Session s(selector(dir));
  marklevel2(s);
  s.hangup();
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(status->code, 128 + SIGHUP);
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
}

// In raw mode the keys that would send signals are characters, and like every
// character without a meaning they do nothing.
TEST(RawMode, ControlCZAndBackslashAreKeysThatDoNothing) {
  GameDir dir(kLevels);
  Session s(selector(dir));
  marklevel2(s);
  s.settle();
  const std::string before = s.screendump();
  s.send("\x03\x1a\x1c");
  s.settle(std::chrono::milliseconds(300));
  EXPECT_TRUE(s.running());
  EXPECT_EQ(s.screendump(), before);
  EXPECT_EQ(s.cell(3, 5).fgindex, 10) << "level 2 is still highlighted";
  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 147);
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
}

}  // namespace
}  // namespace kvstage::e2e
