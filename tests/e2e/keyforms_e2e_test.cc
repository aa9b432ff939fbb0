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

struct FormCase {
  const char* name;
  std::string down;
  std::string up;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class ArrowForms : public testing::TestWithParam<FormCase> {};

// Each form browses as the plain arrow does, and none of its bytes is read
// as a key of its own (a stray digit would select a level).
TEST_P(ArrowForms, BrowseAsThePlainArrows) {
  const FormCase& c = GetParam();
  const Layout l(50);
  GameDir dir(GameDir::numbered(25));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send(c.down);
  ASSERT_TRUE(waitfield(s, l, 1)) << s.screendump();
  s.send(c.down);
  ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
  s.send(c.up);
  ASSERT_TRUE(waitfield(s, l, 1)) << s.screendump();
  leavewithesc(s);
}

INSTANTIATE_TEST_SUITE_P(Table, ArrowForms,
                         testing::Values(FormCase{"Normal", "\x1b[B", "\x1b[A"},
                                         FormCase{"Application", "\x1bOB", "\x1bOA"},
                                         FormCase{"Shift", "\x1b[1;2B", "\x1b[1;2A"},
                                         FormCase{"Alt", "\x1b[1;3B", "\x1b[1;3A"},
                                         FormCase{"Ctrl", "\x1b[1;5B", "\x1b[1;5A"},
                                         FormCase{"CtrlShiftAlt", "\x1b[1;8B", "\x1b[1;8A"},
                                         FormCase{"RxvtShift", "\x1b[b", "\x1b[a"},
                                         FormCase{"RxvtCtrl", "\x1bOb", "\x1bOa"},
                                         FormCase{"KittyKeypad", "\x1b[57420u", "\x1b[57419u"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The jump keys in every form terminals send them: both cursor-key modes,
// the keypad with NumLock off, rxvt's and the Linux console's forms, with
// modifiers, and the kitty keyboard protocol's keypad code points. From
// level 45 of 300 unless said (40 levels a grid column, 160 a page).
struct JumpCase {
  const char* name;
  std::string form;
  int field;
  int start = 45;
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

class JumpForms : public testing::TestWithParam<JumpCase> {};

TEST_P(JumpForms, ActAsTheKey) {
  const JumpCase& c = GetParam();
  const Layout l(50);
  GameDir dir(GameDir::numbered(300));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  for (const char digit : std::to_string(c.start)) s.send(std::string(1, digit));
  ASSERT_TRUE(waitfield(s, l, c.start));
  s.send(c.form);
  ASSERT_TRUE(waitfield(s, l, c.field)) << s.screendump();
  s.send("1");  // nothing of the form is left to be read as a key
  const int typed = c.field * 10 + 1;
  ASSERT_TRUE(waitfield(s, l, typed <= 300 ? typed : c.field)) << s.screendump();
  leavewithesc(s);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JumpForms,
    testing::Values(
        JumpCase{"LeftNormal", "\x1b[D", 5}, JumpCase{"LeftApplication", "\x1bOD", 5},
        JumpCase{"LeftShift", "\x1b[1;2D", 5}, JumpCase{"LeftCtrl", "\x1b[1;5D", 5},
        JumpCase{"LeftRxvtShift", "\x1b[d", 5}, JumpCase{"LeftRxvtCtrl", "\x1bOd", 5},
        JumpCase{"LeftKittyKeypad", "\x1b[57417u", 5}, JumpCase{"RightNormal", "\x1b[C", 85},
        JumpCase{"RightApplication", "\x1bOC", 85}, JumpCase{"RightAlt", "\x1b[1;3C", 85},
        JumpCase{"RightKittyKeypad", "\x1b[57418u", 85}, JumpCase{"HomeCsiH", "\x1b[H", 1},
        JumpCase{"HomeSs3H", "\x1bOH", 1}, JumpCase{"HomeTilde1", "\x1b[1~", 1},
        JumpCase{"HomeTilde7", "\x1b[7~", 1}, JumpCase{"HomeCtrl", "\x1b[1;5H", 1},
        JumpCase{"HomeRxvtCtrl", "\x1b[7^", 1}, JumpCase{"HomeKittyKeypad", "\x1b[57423u", 1},
        JumpCase{"EndCsiF", "\x1b[F", 300}, JumpCase{"EndSs3F", "\x1bOF", 300},
        JumpCase{"EndTilde4", "\x1b[4~", 300}, JumpCase{"EndTilde8", "\x1b[8~", 300},
        JumpCase{"EndShift", "\x1b[1;2F", 300}, JumpCase{"EndRxvtShift", "\x1b[8$", 300},
        JumpCase{"EndKittyKeypad", "\x1b[57424u", 300}, JumpCase{"PgDn", "\x1b[6~", 205},
        JumpCase{"PgDnCtrl", "\x1b[6;5~", 205}, JumpCase{"PgDnKittyKeypad", "\x1b[57422u", 205},
        JumpCase{"PgUp", "\x1b[5~", 45, 205}, JumpCase{"PgUpAlt", "\x1b[5;3~", 45, 205},
        JumpCase{"PgUpKittyKeypad", "\x1b[57421u", 45, 205}, JumpCase{"Delete", "\x1b[3~", 4},
        JumpCase{"DeleteShift", "\x1b[3;2~", 4}, JumpCase{"DeleteRxvtShift", "\x1b[3$", 4},
        JumpCase{"DeleteKittyKeypad", "\x1b[57426u", 4}, JumpCase{"CtrlL", "\x0c", 45},
        JumpCase{"CtrlLKitty", "\x1b[108;5u", 45}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys that do nothing here, and what else terminals send, are swallowed
// whole: a digit typed after them counts, none of theirs does.
TEST(KeyForms, WithoutAMeaningAreReadWholeAndDoNothing) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(25));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("1");
  ASSERT_TRUE(waitfield(s, l, 1));
  const std::vector<std::string> forms = {
      "\x1b[2~",        "\x1b[2;5~",   "\x1b[15;5~",
      "\x1b[1;5P",      "\x1bOP",      "\x1b[[A",
      "\x1b[[E",        "\x1b[2$",     "\x1b[G",
      "\x1b[E",         "\x1bOE",      "\x1b[Z",
      "\x1b[I",         "\x1b[O",      "\x1b[>41;3;0c",
      "\x1b[?1000;2$y", "\x1b[200~",   "\x1b[201~",
      "\x1b[1;2R",      "\x1b[57358u", "\x1b[9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9z"};
  for (const std::string& form : forms) s.send(form);
  s.send("2");
  ASSERT_TRUE(waitfield(s, l, 12)) << s.screendump();
  leavewithesc(s);
}

// ESCDELAY counts only as a whole number of milliseconds up to 10,000;
// anything else leaves the short default, well below ncurses' own second.
struct DelayCase {
  const char* name;
  const char* value;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class EscDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(EscDelay, OtherThanANumberKeepsEscQuick) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  Options o = selector(dir);
  o.env = {{"ESCDELAY", GetParam().value}};
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.settle();
  const auto sent = Clock::now();
  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 147);
  EXPECT_LT(Clock::now() - sent, Millis{700});
}

INSTANTIATE_TEST_SUITE_P(Values, EscDelay,
                         testing::Values(DelayCase{"empty", ""}, DelayCase{"word", "abc"},
                                         DelayCase{"negative", "-1"},
                                         DelayCase{"toolarge", "10001"},
                                         DelayCase{"huge", "99999999999999999999"},
                                         DelayCase{"fraction", "1.5"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sensible ESCDELAY is waited for before Esc counts.
TEST(EscDelayNumber, IsWaitedForBeforeEscCounts) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  Options o = selector(dir);
  o.env = {{"ESCDELAY", "1200"}};
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.settle();
  const auto sent = Clock::now();
  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 147);
  EXPECT_GE(Clock::now() - sent, Millis{1200});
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
