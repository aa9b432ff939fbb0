// Ctrl-Z and fg under an interactive shell with job control, as a user meets
// them: kvstage saves the marks, gives the terminal back and stops, and the
// shell takes over; fg brings the selector back as it was left.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"
#include "tests/e2e/shellrun.h"

namespace kvstage::e2e {
namespace {

// The state letter of a process, as ps shows it: 'T' when stopped, '?' once
// it is gone.
char state(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return '?';
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string stat(buf, n);
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool shows(const Session& s, const std::string& text) {
  return s.screendump().find(text) != std::string::npos;
}

struct JobCase {
  const char* name;
  std::vector<std::string> shell;
  bool key;  // Ctrl-Z typed; otherwise SIGTSTP sent from outside
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class JobControl : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobControl, SuspendGivesTheTerminalBackAndFgBringsTheSameScreen) {
  const JobCase& c = GetParam();
  if (access(c.shell.front().c_str(), X_OK) != 0) GTEST_SKIP() << c.shell.front() << " missing";
  GameDir dir({"ONE.DAT", "TWO.DAT", "THREE.DAT", "FOUR.DAT"});
  Session s(interactiveshell(dir, c.shell));
  startfromprompt(s);
  marklevel2(s);
  const pid_t pid = kvstagepid(s);
  ASSERT_GT(pid, 0);
  s.settle();
  const std::string selector = s.screendump();
  const auto cursor = s.cursor();
  const bool visible = s.cursorvisible();

  if (c.key) {
    s.send("\x1a");
  } else {
    kill(pid, SIGTSTP);
  }
  ASSERT_TRUE(s.waitfor([&] { return state(pid) == 'T'; })) << "not stopped\n" << s.screendump();
  ASSERT_TRUE(s.waitfor([&] { return shows(s, "Stopped") && !s.altscreen(); })) << s.screendump();
  EXPECT_TRUE(s.cursorvisible()) << "the cursor is hidden";
  EXPECT_FALSE(shows(s, "Selected Level")) << s.screendump();
  EXPECT_EQ(dir.read("kvstage.stg"), marksoftworun(dir)) << "the marks were not saved";

  s.send("fg\r");
  ASSERT_TRUE(s.waitfor([&] { return s.altscreen() && s.screendump() == selector; }))
      << "the screen was not repainted as it was:\n"
      << s.screendump();
  s.settle();
  EXPECT_EQ(s.screendump(), selector);
  EXPECT_EQ(s.cell(3, 5).fgindex, kLightGreen) << "level 2 is still highlighted";
  EXPECT_EQ(s.cursor(), cursor);
  EXPECT_EQ(s.cursorvisible(), visible);
  s.send("3");  // the keys work again: 3 starts a number of its own, Down moves on
  s.send(keys::down);
  ASSERT_TRUE(s.waitfortext(45, "Selected Level:   4")) << s.screendump();

  s.send(keys::esc);
  ASSERT_TRUE(s.waitfor([&] { return !s.altscreen() && state(pid) == '?'; })) << s.screendump();
  s.send("echo status=$?\r");
  EXPECT_TRUE(s.waitfor([&] { return shows(s, "status=147"); })) << s.screendump();
  s.send("exit\r");
  EXPECT_TRUE(s.waitexit().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Shells, JobControl,
    ::testing::Values(JobCase{"bash_ctrlz", {"/bin/bash", "--norc", "--noprofile", "-i"}, true},
                      JobCase{"bash_sigtstp", {"/bin/bash", "--norc", "--noprofile", "-i"}, false},
                      JobCase{"dash_ctrlz", {"/bin/dash", "-i"}, true}),
    [](const auto& p) { return std::string(p.param.name); });

// The window changed size while the shell had the terminal: fg lays the
// screen out for the size it has now, the selection kept.
TEST(JobControlResize, ASizeChangedWhileStoppedIsLaidOutAtFg) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash missing";
  GameDir dir(GameDir::numbered(100));
  Session s(interactiveshell(dir, {"/bin/bash", "--norc", "--noprofile", "-i"}));
  startfromprompt(s);
  const Layout tall(50);
  ASSERT_TRUE(waitready(s, tall)) << s.screendump();
  s.send("70");
  ASSERT_TRUE(waitfield(s, tall, 70)) << s.screendump();
  const pid_t pid = kvstagepid(s);
  ASSERT_GT(pid, 0);
  s.send("\x1a");
  ASSERT_TRUE(s.waitfor([&] { return state(pid) == 'T' && shows(s, "Stopped"); }))
      << s.screendump();
  s.resize(30, 80);
  s.settle();
  s.send("fg\r");
  const Layout low(30);
  ASSERT_TRUE(s.waitfor([&] {
    return s.altscreen() && s.row(30) == kLastHelpLine && field(s, low) == fieldfor(70) &&
           s.cursor() == low.place(70) && s.cell(low.place(70).first, low.place(70).second).reverse;
  })) << s.screendump();
  EXPECT_EQ(s.row(3), std::string(49, ' ') + "Levels 1-80 of 100") << s.screendump();
  s.send(keys::esc);
  ASSERT_TRUE(s.waitfor([&] { return !s.altscreen() && state(pid) == '?'; })) << s.screendump();
  s.send("exit\r");
  EXPECT_TRUE(s.waitexit().has_value());
}

// A stop the program cannot see coming (SIGSTOP): when it is continued, it
// draws the whole screen again over whatever was written meanwhile.
TEST(StopFromOutside, ContinuingRedrawsTheScreen) {
  GameDir dir({"ONE.DAT", "TWO.DAT", "THREE.DAT"});
  Session s(selector(dir));
  marklevel2(s);
  s.settle();
  const std::string before = s.screendump();
  s.signal(SIGSTOP);
  ASSERT_TRUE(s.waitfor([&] { return state(s.pid()) == 'T'; }));
  s.scribble("\x1b[2J\x1b[Hwritten over");
  ASSERT_TRUE(s.waitfortext(1, "written over")) << s.screendump();
  s.signal(SIGCONT);
  EXPECT_TRUE(s.waitfor([&] { return s.screendump() == before; })) << s.screendump();
  leavewithesc(s);
}

// DOSBox runs as kvstage's child in the shell's job: Ctrl-Z stops both, fg
// goes on with both, and DOSBox's end is kvstage's.
TEST(JobControlDosbox, CtrlZStopsTheEmulatorWithKvstageAndFgGoesOn) {
  GameDir dir({"ONE.DAT"});
  dir.add("KRIVOLAN.EXE", "MZ" + std::string(62, '\0'));
  // One process that forks nothing: a shell's loop of sleeps can be stopped
  // by Ctrl-Z while it is in vfork, where the shell itself cannot stop.
  addprogram(dir, "emu",
             "#!/usr/bin/perl\nopen(my $f, '>', 'emulator.ready'); close($f);\n"
             "select(undef, undef, undef, 0.05) until -e 'emulator.go';\nexit 6;\n");
  Session s(interactiveshell(dir, {"/bin/bash", "--norc", "--noprofile", "-i"}));
  ASSERT_TRUE(s.waitfortext(1, "prompt$")) << s.screendump();
  s.send("export KVSTAGE_DOSBOX=\"$PWD/emu\" SDL_VIDEODRIVER=dummy\r");
  startfromprompt(s);
  const pid_t pid = kvstagepid(s);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(s.waitfortext(45, "Selected Level:   0")) << s.screendump();
  s.send("1\r");
  const std::string ready = dir.path() + "/emulator.ready";
  ASSERT_TRUE(s.waitfor([&] { return access(ready.c_str(), F_OK) == 0; })) << s.screendump();
  const pid_t emulator = childof(s, pid);
  ASSERT_GT(emulator, 0);
  s.send("\x1a");
  ASSERT_TRUE(s.waitfor([&] { return state(pid) == 'T' && state(emulator) == 'T'; }))
      << state(pid) << state(emulator) << "\n"
      << s.screendump();
  ASSERT_TRUE(s.waitfor([&] { return shows(s, "Stopped"); })) << s.screendump();
  s.send("fg\r");
  ASSERT_TRUE(s.waitfor([&] { return state(pid) != 'T' && state(emulator) != 'T'; }))
      << s.screendump();
  dir.add("emulator.go");
  ASSERT_TRUE(s.waitfor([&] { return state(pid) == '?'; })) << s.screendump();
  s.send("echo status=$?\r");
  EXPECT_TRUE(s.waitfor([&] { return shows(s, "status=6"); })) << s.screendump();
  s.send("exit\r");
  EXPECT_TRUE(s.waitexit().has_value());
}

struct StoppedGameCase {
  const char* name;
  const char* stop;  // what the game runs to stop; empty: SIGSTOP sent to it
};

void PrintTo(const StoppedGameCase& c, std::ostream* os) { *os << c.name; }

class StoppedGame : public ::testing::TestWithParam<StoppedGameCase> {};

// A native game under --return that stops, by itself or from outside, stops
// kvstage with it, so that the shell takes the terminal back; fg continues
// both, and the game's end brings the grid back.
TEST_P(StoppedGame, StopsKvstageWithItAndFgGoesOn) {
  const StoppedGameCase& c = GetParam();
  GameDir dir({"ONE.DAT", "TWO.DAT"});
  addprogram(dir, "krivolan.exe",
             std::string("#!/bin/sh\necho $$ > game.pid\n") + c.stop +
                 "\nwhile [ ! -e game.go ]; do sleep 0.02; done\nexit 3\n");
  Session s(interactiveshell(dir, {"/bin/bash", "--norc", "--noprofile", "-i"}));
  ASSERT_TRUE(s.waitfortext(1, "prompt$")) << s.screendump();
  s.send(std::string(KVSTAGE_BINARY) + " --return\r");
  const pid_t pid = kvstagepid(s);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(s.waitfortext(45, "Selected Level:   0")) << s.screendump();
  s.send("1\r");
  pid_t game = 0;
  ASSERT_TRUE(s.waitfor([&] {
    std::ifstream in(dir.path() + "/game.pid");
    return static_cast<bool>(in >> game);
  })) << s.screendump();
  if (*c.stop == '\0') kill(game, SIGSTOP);
  ASSERT_TRUE(s.waitfor([&] { return state(pid) == 'T' && state(game) == 'T'; }))
      << state(pid) << state(game) << "\n"
      << s.screendump();
  ASSERT_TRUE(s.waitfor([&] { return shows(s, "Stopped"); })) << s.screendump();
  s.send("fg\r");
  ASSERT_TRUE(s.waitfor([&] { return state(pid) != 'T' && state(game) != 'T'; }))
      << state(pid) << state(game) << "\n"
      << s.screendump();
  dir.add("game.go");
  ASSERT_TRUE(s.waitfortext(3, dir.order()[0] + ": the game ended with status 3."))
      << s.screendump();
  s.send(keys::esc);
  ASSERT_TRUE(s.waitfor([&] { return state(pid) == '?'; })) << s.screendump();
  s.send("echo status=$?\r");
  EXPECT_TRUE(s.waitfor([&] { return shows(s, "status=147"); })) << s.screendump();
  s.send("exit\r");
  EXPECT_TRUE(s.waitexit().has_value());
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedGame,
                         ::testing::Values(StoppedGameCase{"sigtstp_itself", "kill -TSTP $$"},
                                           StoppedGameCase{"sigstop_itself", "kill -STOP $$"},
                                           StoppedGameCase{"sigstop_from_outside", ""}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kvstage::e2e
