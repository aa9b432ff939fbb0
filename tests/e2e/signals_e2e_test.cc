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
#include "tests/e2e/waysout.h"

namespace kvstage::e2e {
namespace {

constexpr int kFieldRow = 45;  // maxbottom on 50 rows
const std::vector<std::string> kLevels = {"ONE.DAT", "TWO.DAT", "THREE.DAT", "FOUR.DAT"};

// Records the modes the game found and ends with a status of its own.
const std::string kGame =
    "#!/bin/sh\nstty -g > .stty-game\nexit " + std::to_string(kGameStatus) + "\n";

void setupgame(GameDir& dir, Game game) {
  if (game == Game::none) return;
  dir.add("krivolan.exe", kGame);
  if (game == Game::runs) chmod((dir.path() + "/krivolan.exe").c_str(), 0755);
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
  if (w.status == kGameStatus) {  // the game ran
    EXPECT_EQ(dir.read(".stty-game"), dir.read(".stty-before"));
  }
}

INSTANTIATE_TEST_SUITE_P(Exits, WaysOut, ::testing::ValuesIn(kWaysOut),
                         [](const auto& p) { return std::string(p.param.name); });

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

// Only the characters that the terminal's own settings make signals are
// signals; every other control key reaches the program, and Ctrl-S and Ctrl-Q
// never freeze the screen.
struct Settings {
  const char* name;
  const char* stty;   // run before kvstage
  std::string inert;  // keys that must do nothing, one at a time
  std::string ends;   // then the key that ends the run
  int status;
};

void PrintTo(const Settings& c, std::ostream* os) { *os << c.name; }

class TerminalSettings : public ::testing::TestWithParam<Settings> {};

TEST_P(TerminalSettings, MakeSignalsOfTheirOwnCharactersOnly) {
  const Settings& c = GetParam();
  GameDir dir(kLevels);
  Options o = selector(dir);
  o.program = "/bin/sh";
  o.args = {"-c", std::string("stty ") + c.stty + " && exec \"$0\"", KVSTAGE_BINARY};
  Session s(o);
  marklevel2(s);
  s.settle();
  const std::string before = s.screendump();
  for (const char key : c.inert) {
    s.send(std::string(1, key));
    s.settle(std::chrono::milliseconds(100));
    EXPECT_TRUE(s.running()) << "key " << int{key};
    EXPECT_EQ(s.screendump(), before) << "key " << int{key};
  }
  s.send(keys::backspace);  // the screen still answers
  ASSERT_TRUE(s.waitfortext(kFieldRow, "Selected Level:   0")) << s.screendump();
  s.send(c.ends);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(status->code, c.status);
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalSettings,
    ::testing::Values(Settings{"flowcontrol", "ixon ixoff", "\x13\x11\x13", "\x1b", 147},
                      Settings{"otherintr", "intr ^X quit ^Y", "\x03\x1c", "\x19", 128 + SIGQUIT},
                      Settings{"ownintr", "intr ^X", "\x03", "\x18", 128 + SIGINT},
                      Settings{"nosignals", "-isig", "\x03\x1c\x1a", "\x1b", 147}),
    [](const auto& p) { return std::string(p.param.name); });

// A signal the caller ignored stays ignored; Ctrl-Z too, where it is.
TEST(IgnoredSignals, StayIgnored) {
  for (const int sig : {SIGTERM, SIGINT, SIGUSR1, SIGPIPE, SIGTSTP}) {
    GameDir dir(kLevels);
    Options o = selector(dir);
    o.program = "/bin/sh";
    o.args = {"-c", "trap '' " + std::to_string(sig) + " && exec \"$0\"", KVSTAGE_BINARY};
    Session s(o);
    marklevel2(s);
    s.settle();
    s.mark();
    s.signal(sig);
    if (sig == SIGTSTP) s.send("\x1a");
    s.settle(std::chrono::milliseconds(200));
    EXPECT_TRUE(s.running()) << "signal " << sig;
    // Not even the terminal given back and taken again, as a suspend would.
    EXPECT_EQ(s.sincemark(), "") << "signal " << sig;
    s.send(keys::esc);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 147) << "signal " << sig;
  }
}

}  // namespace
}  // namespace kvstage::e2e
