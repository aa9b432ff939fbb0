// Keys in the forms terminals send them, the wait that tells Esc from the
// start of a sequence (ESCDELAY), and stop signals while a sequence never
// ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

// The keys that move the selection in every form terminals send them: both
// cursor-key modes, the keypad with NumLock off, rxvt's and the Linux
// console's forms, with modifiers, the kitty keyboard protocol's keypad code
// points, and the mouse wheel's notches (two in one read too). From level 45
// of 300 unless said (40 levels a grid column, 160 a page).
struct MoveCase {
  const char* name;
  std::string form;
  int field;
  int start = 45;
  int probe = 12;  // the field after typing 1 and 2 then: Delete goes on with the number
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveForms : public testing::TestWithParam<MoveCase> {};

TEST_P(MoveForms, ActAsTheKey) {
  const MoveCase& c = GetParam();
  const Layout l(50);
  GameDir dir(GameDir::numbered(300));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  for (const char digit : std::to_string(c.start)) s.send(std::string(1, digit));
  ASSERT_TRUE(waitfield(s, l, c.start));
  s.send(c.form);
  ASSERT_TRUE(waitfield(s, l, c.field)) << s.screendump();
  // Nothing of the form is left to be read as a key: no digit of it changed
  // the field, and the digits typed next act as after that key alone.
  s.settle();
  EXPECT_EQ(field(s, l), fieldfor(c.field));
  s.send("1");
  s.send("2");
  ASSERT_TRUE(waitfield(s, l, c.probe)) << s.screendump();
  leavewithesc(s);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MoveForms,
    testing::Values(
        MoveCase{"UpNormal", "\x1b[A", 44}, MoveCase{"UpApplication", "\x1bOA", 44},
        MoveCase{"UpShift", "\x1b[1;2A", 44}, MoveCase{"UpRxvtShift", "\x1b[a", 44},
        MoveCase{"UpRxvtCtrl", "\x1bOa", 44}, MoveCase{"UpKittyKeypad", "\x1b[57419u", 44},
        MoveCase{"DownNormal", "\x1b[B", 46}, MoveCase{"DownApplication", "\x1bOB", 46},
        MoveCase{"DownAlt", "\x1b[1;3B", 46}, MoveCase{"DownCtrl", "\x1b[1;5B", 46},
        MoveCase{"DownCtrlShiftAlt", "\x1b[1;8B", 46}, MoveCase{"DownRxvtShift", "\x1b[b", 46},
        MoveCase{"DownKittyKeypad", "\x1b[57420u", 46},
        MoveCase{"WheelUpSgr", keys::sgrpress(64, 30, 10), 44},
        MoveCase{"WheelDownSgr", keys::sgrpress(65, 30, 10), 46},
        MoveCase{"WheelTwoNotchesSgr", keys::sgrpress(65, 1, 1) + keys::sgrpress(65, 1, 1), 47},
        MoveCase{"WheelUpX10", keys::x10press(64, 30, 10), 44},
        MoveCase{"WheelDownX10", keys::x10press(65, 30, 10), 46},
        MoveCase{"WheelTwoNotchesX10", keys::x10press(65, 1, 1) + keys::x10press(65, 1, 1), 47},
        MoveCase{"LeftNormal", "\x1b[D", 5}, MoveCase{"LeftApplication", "\x1bOD", 5},
        MoveCase{"LeftShift", "\x1b[1;2D", 5}, MoveCase{"LeftCtrl", "\x1b[1;5D", 5},
        MoveCase{"LeftRxvtShift", "\x1b[d", 5}, MoveCase{"LeftRxvtCtrl", "\x1bOd", 5},
        MoveCase{"LeftKittyKeypad", "\x1b[57417u", 5}, MoveCase{"RightNormal", "\x1b[C", 85},
        MoveCase{"RightApplication", "\x1bOC", 85}, MoveCase{"RightAlt", "\x1b[1;3C", 85},
        MoveCase{"RightKittyKeypad", "\x1b[57418u", 85}, MoveCase{"HomeCsiH", "\x1b[H", 1},
        MoveCase{"HomeSs3H", "\x1bOH", 1}, MoveCase{"HomeTilde1", "\x1b[1~", 1},
        MoveCase{"HomeTilde7", "\x1b[7~", 1}, MoveCase{"HomeCtrl", "\x1b[1;5H", 1},
        MoveCase{"HomeRxvtCtrl", "\x1b[7^", 1}, MoveCase{"HomeKittyKeypad", "\x1b[57423u", 1},
        MoveCase{"EndCsiF", "\x1b[F", 300}, MoveCase{"EndSs3F", "\x1bOF", 300},
        MoveCase{"EndTilde4", "\x1b[4~", 300}, MoveCase{"EndTilde8", "\x1b[8~", 300},
        MoveCase{"EndShift", "\x1b[1;2F", 300}, MoveCase{"EndRxvtShift", "\x1b[8$", 300},
        MoveCase{"EndKittyKeypad", "\x1b[57424u", 300}, MoveCase{"PgDn", "\x1b[6~", 205},
        MoveCase{"PgDnCtrl", "\x1b[6;5~", 205}, MoveCase{"PgDnKittyKeypad", "\x1b[57422u", 205},
        MoveCase{"PgUp", "\x1b[5~", 45, 205}, MoveCase{"PgUpAlt", "\x1b[5;3~", 45, 205},
        MoveCase{"PgUpKittyKeypad", "\x1b[57421u", 45, 205},
        MoveCase{"Delete", "\x1b[3~", 4, 45, 41}, MoveCase{"DeleteShift", "\x1b[3;2~", 4, 45, 41},
        MoveCase{"DeleteRxvtShift", "\x1b[3$", 4, 45, 41},
        MoveCase{"DeleteKittyKeypad", "\x1b[57426u", 4, 45, 41}, MoveCase{"CtrlL", "\x0c", 45},
        MoveCase{"CtrlLKitty", "\x1b[108;5u", 45}),
    [](const auto& p) { return std::string(p.param.name); });

// Keys that do nothing here, and what else terminals send (mouse releases,
// motion and the other buttons among it), are swallowed whole: a digit
// typed after them counts, none of theirs does.
TEST(KeyForms, WithoutAMeaningAreReadWholeAndDoNothing) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(25));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("1");
  ASSERT_TRUE(waitfield(s, l, 1));
  const std::vector<std::string> forms = {
      "\x1b[2~",
      "\x1b[2;5~",
      "\x1b[15;5~",
      "\x1b[1;5P",
      "\x1bOP",
      "\x1b[[A",
      "\x1b[[E",
      "\x1b[2$",
      "\x1b[G",
      "\x1b[E",
      "\x1bOE",
      "\x1b[Z",
      "\x1b[I",
      "\x1b[O",
      "\x1b[>41;3;0c",
      "\x1b[?1000;2$y",
      "\x1b[200~",
      "\x1b[201~",
      "\x1b[1;2R",
      "\x1b[57358u",
      "\x1b[9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9z",
      keys::sgrrelease(0, 3, 4),
      keys::sgrpress(1, 3, 4),
      keys::sgrpress(2, 3, 4),
      keys::sgrpress(32, 25, 5),
      keys::sgrpress(35, 25, 5),
      keys::sgrpress(66, 3, 4),
      keys::sgrpress(128, 3, 4),
      keys::x10release(3, 4),
      keys::x10press(2, 3, 4),
      keys::x10press(35, 25, 5)};
  for (const std::string& form : forms) s.send(form);
  s.settle();
  EXPECT_EQ(field(s, l), fieldfor(1)) << "a digit of a form was read as a key";
  s.send("2");  // after other keys, a number of its own
  ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
  leavewithesc(s);
}

// Esc pressed twice quickly, or over ssh, comes as ESC ESC in one read: two
// Escs, each as a lone Esc. Alt with Esc counts only where the terminal says
// so by its modifiers, and is ignored.
TEST(KeyForms, EscEscInOneWriteIsTwoEscs) {
  const Layout l(50);
  GameDir dir({"CAVE1.DAT", "ICE1.DAT", "SKY1.DAT"});
  for (const bool find : {false, true}) {
    SCOPED_TRACE(find ? "the find line open" : "the find line closed");
    Session s(selector(dir));
    ASSERT_TRUE(waitready(s, l)) << s.screendump();
    s.send("2");
    ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
    for (const std::string_view altesc : {"\x1b[27;3u", "\x1b[27;3;27~"}) s.send(altesc);
    if (find) {
      s.send("/ice");
      ASSERT_TRUE(waitfind(s, "ice")) << s.screendump();
    }
    s.settle();
    ASSERT_TRUE(s.running()) << "Alt and Esc ended the run";
    s.send("\x1b\x1b");
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 147);
    EXPECT_EQ(s.stdoutbytes(), "Krivolan Stage Selection Aborted.\r\n");
  }
}

// ESCDELAY counts only as a whole number of milliseconds up to 10,000;
// anything else leaves the short default, well below ncurses' own second.
struct DelayCase {
  const char* name;
  const char* value;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

// From Esc to the end of a run with ESCDELAY set to `value`.
Clock::duration escwith(const char* value) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  Options o = selector(dir);
  o.env = {{"ESCDELAY", value}};
  Session s(o);
  EXPECT_TRUE(waitready(s, l)) << s.screendump();
  s.settle();
  const auto sent = Clock::now();
  s.send(keys::esc);
  const auto status = s.waitexit();
  EXPECT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status.value_or(ExitStatus{}).code, 147);
  return Clock::now() - sent;
}

class EscDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(EscDelay, OtherThanANumberKeepsEscQuick) {
  EXPECT_LT(escwith(GetParam().value), Millis{700});
}

INSTANTIATE_TEST_SUITE_P(Values, EscDelay,
                         testing::Values(DelayCase{"empty", ""}, DelayCase{"word", "abc"},
                                         DelayCase{"negative", "-1"},
                                         DelayCase{"toolarge", "10001"},
                                         DelayCase{"huge", "99999999999999999999"},
                                         DelayCase{"fraction", "1.5"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A sensible ESCDELAY is waited for before Esc counts.
TEST(EscDelayNumber, IsWaitedForBeforeEscCounts) { EXPECT_GE(escwith("1200"), Millis{1200}); }

// Over ssh the network may split a key's bytes. A Down arrow whose ESC comes
// alone and the rest 40 ms later is still Down, where the session is remote;
// Esc alone still ends the run.
TEST(EscDelayRemote, ASplitArrowKeyIsStillTheKey) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  Options o = selector(dir);
  o.env = {{"SSH_TTY", "/dev/pts/9"}};
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.settle();
  s.send("\x1b");
  s.waitfor([] { return false; }, Millis{40});
  s.send("[B");
  ASSERT_TRUE(waitfield(s, l, 1)) << s.screendump();
  EXPECT_TRUE(s.running());
  leavewithesc(s);
}

// A stop signal ends the run at once while an escape sequence keeps coming
// and never ends.
TEST(EndlessSequence, GivesWayToAStopSignal) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.settle();
  s.send("\x1b[1");
  const std::string more(64, ';');
  const auto streamfor = [&](Millis time) {
    const auto until = Clock::now() + time;
    while (Clock::now() < until && s.running()) {
      if (s.trysend(more) == 0) s.waitfor([] { return false; }, Millis{1});
    }
  };
  streamfor(Millis{300});
  ASSERT_TRUE(s.running());
  s.signal(SIGTERM);
  const auto sent = Clock::now();
  streamfor(Millis{4000});  // the sequence keeps coming until the program has gone
  const auto ended = Clock::now();
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 128 + SIGTERM);
  EXPECT_LT(ended - sent, Millis{2000}) << "the stop waited for the sequence to end";
}

}  // namespace
}  // namespace kvstage::e2e
