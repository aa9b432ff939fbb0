// Input as terminals deliver it: the mouse, the kitty keyboard protocol on a
// terminal that has it and one that does not, the answers to the queries,
// and the modes switched off again on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"
#include "tests/e2e/shellrun.h"
#include "tests/e2e/waysout.h"

namespace kvstage::e2e {
namespace {

namespace fs = std::filesystem;

Options terminal(const GameDir& dir, bool kitty) {
  Options o = selector(dir);
  o.kitty = kitty;
  return o;
}

// The selector is up and has had the answers to its queries: on a kitty
// terminal it has pushed the flags, on another it has not.
bool waitinputready(Session& s, const Layout& l, bool kitty) {
  if (!waitready(s, l)) return false;
  if (kitty) return s.waitfor([&] { return s.kittyflags() == 1; });
  return s.waitfor([&] { return s.attributequeries() == 1 && s.kittyqueries() == 1; });
}

std::string unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The value of `key` in the stand-in game's record.
std::string recorded(const GameDir& dir, const std::string& key) {
  std::istringstream in(dir.read("handoff.record"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "(none)";
}

// ---------------------------------------------------------------------------
// Every way out gives the terminal back without mouse reporting and without
// the kitty flags, before the game starts too.

// The game: the stand-in, which asks the terminal what a game finds there.
void setupgame(GameDir& dir, Game game) {
  if (game == Game::none) return;
  const fs::path path = fs::path(dir.path()) / "krivolan.exe";
  if (game == Game::notexecutable) {
    dir.add("krivolan.exe", "#!/bin/sh\n");
    return;
  }
  fs::copy_file(KV_HANDOFF_STANDIN, path);
  dir.add("standin.ask");
  dir.add("standin.status", std::to_string(kGameStatus));
}

class InputWaysOut : public testing::TestWithParam<std::tuple<WayOut, bool>> {};

TEST_P(InputWaysOut, SwitchTheMouseOffAndPopTheFlags) {
  const auto& [out, kitty] = GetParam();
  const Layout l(50);
  GameDir dir(GameDir::numbered(4));
  setupgame(dir, out.game);
  Session s(terminal(dir, kitty));
  ASSERT_TRUE(waitinputready(s, l, kitty)) << s.screendump();
  EXPECT_TRUE(s.decmode(1000) && s.decmode(1006)) << "mouse presses, in SGR reports";
  EXPECT_FALSE(s.decmode(1002) || s.decmode(1003)) << "no motion reports";
  EXPECT_NE(s.vtermmouse(), 0);
  EXPECT_EQ(s.kittypushes(), kitty ? 1 : 0) << "the flags only where the terminal has them";

  s.send("2");
  ASSERT_TRUE(waitfield(s, l, 2));
  if (!out.key.empty()) s.send(out.key);
  if (out.signal != 0) s.signal(out.signal);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, out.status);
  EXPECT_FALSE(s.mousereporting());
  EXPECT_FALSE(s.decmode(1006));
  EXPECT_EQ(s.vtermmouse(), 0);
  EXPECT_EQ(s.kittyflags(), 0);
  EXPECT_EQ(s.kittystacks(), 0) << "every push popped, on the screen it was pushed on";
  EXPECT_FALSE(s.altscreen());
  if (out.status == kGameStatus) {
    // What the game finds when it asks the terminal.
    const std::string answers = unhex(recorded(dir, "answers"));
    EXPECT_EQ(answers.find("\x1b[?0u") != std::string::npos, kitty)
        << testing::PrintToString(answers);
    for (const char* mode : {"1000", "1002", "1003", "1006"}) {
      EXPECT_EQ(answers.find(std::string("\x1b[?") + mode + ";1$y"), std::string::npos)
          << mode << " is still set: " << testing::PrintToString(answers);
    }
    EXPECT_NE(answers.find('c'), std::string::npos) << "the terminal answered the game";
  }
}

// The name of a run on a terminal with the kitty protocol or on another.
template <class Case>
std::string runname(const testing::TestParamInfo<std::tuple<Case, bool>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) ? "_kitty" : "_plain");
}

INSTANTIATE_TEST_SUITE_P(Table, InputWaysOut,
                         testing::Combine(testing::ValuesIn(kWaysOut), testing::Bool()),
                         runname<WayOut>);

// ---------------------------------------------------------------------------
// Keys on a terminal with the kitty keyboard protocol, as it sends them once
// the flags are pushed, and the same keys as other terminals send them.

struct KeyStep {
  std::string kitty;   // with flag 1 pushed
  std::string legacy;  // elsewhere
  int field;
};

struct KeyCase {
  const char* name;
  std::vector<KeyStep> steps;
};

const KeyCase kKeyCases[] = {
    {"Digits", {{"2", "2", 2}, {"5", "5", 25}}},
    {"Backspace", {{"1", "1", 1}, {"9", "9", 19}, {"\x7f", "\x7f", 1}}},
    {"CtrlH", {{"1", "1", 1}, {"9", "9", 19}, {"\x1b[104;5u", "\x08", 1}}},
    {"ArrowsWithModifiers",
     {{"\x1b[1;2B", "\x1b[1;2B", 1}, {"\x1b[1;5B", "\x1b[1;5B", 2}, {"\x1b[1;3A", "\x1b[1;3A", 1}}},
    {"KeypadArrows",
     {{"\x1b[57420u", "\x1bOB", 1}, {"\x1b[57420u", "\x1b[B", 2}, {"\x1b[57419u", "\x1bOA", 1}}},
    {"KeypadDigits", {{"\x1b[57401u", "\x1bOr", 2}, {"\x1b[57399u", "\x1bOp", 20}}},
    {"AltCombinationsAreNoEsc",
     {{"1", "1", 1}, {"\x1b[120;3u", "\x1bx", 1}, {"\x1b[50;3u", "\x1b\x32", 1}, {"2", "2", 2}}},
    {"CtrlCombinationsDoNothing",
     {{"1", "1", 1}, {"\x1b[97;5u", "\x01", 1}, {"\x1b[108;5u", "\x0c", 1}, {"2", "2", 2}}},
    {"KeypadEnterWithNothingSelected", {{"\x1b[57414u", "\x1bOM", 0}, {"4", "4", 4}}},
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class InputKeys : public testing::TestWithParam<std::tuple<KeyCase, bool>> {};

TEST_P(InputKeys, ActTheSameWithAndWithoutTheProtocol) {
  const auto& [keycase, kitty] = GetParam();
  const Layout l(50);
  GameDir dir(GameDir::numbered(25));
  Session s(terminal(dir, kitty));
  ASSERT_TRUE(waitinputready(s, l, kitty)) << s.screendump();
  for (const KeyStep& step : keycase.steps) {
    const std::string& bytes = kitty ? step.kitty : step.legacy;
    s.send(bytes);
    ASSERT_TRUE(waitfield(s, l, step.field)) << "after " << testing::PrintToString(bytes) << "\n"
                                             << s.screendump();
  }
  s.send(kitty ? keys::kittyesc : keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 147);
  EXPECT_EQ(s.stdoutbytes(), "Krivolan Stage Selection Aborted.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Table, InputKeys,
                         testing::Combine(testing::ValuesIn(kKeyCases), testing::Bool()),
                         runname<KeyCase>);

// The terminal's signal characters: with the protocol they come as CSI u
// sequences the terminal driver never sees, and still end the run as the
// signals they stand for, with the marks saved.
struct SignalKeyCase {
  const char* name;
  std::string kitty;
  std::string legacy;
  int signal;
};

const SignalKeyCase kSignalKeys[] = {
    {"CtrlC", "\x1b[99;5u", "\x03", SIGINT},
    {"CtrlBackslash", "\x1b[92;5u", "\x1c", SIGQUIT},
};

void PrintTo(const SignalKeyCase& c, std::ostream* os) { *os << c.name; }

class SignalKeys : public testing::TestWithParam<std::tuple<SignalKeyCase, bool>> {};

TEST_P(SignalKeys, EndTheRunAsTheirSignals) {
  const auto& [key, kitty] = GetParam();
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  Session s(terminal(dir, kitty));
  ASSERT_TRUE(waitinputready(s, l, kitty)) << s.screendump();
  s.send("2R");
  ASSERT_TRUE(s.waitfor([&] { return s.text(18, 5, 1) == "R"; })) << s.screendump();
  s.send(kitty ? key.kitty : key.legacy);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 128 + key.signal);
  EXPECT_NE(dir.read("kvstage.stg").find(std::string("\1") + dir.order()[1]), std::string::npos)
      << "the mark was saved";
}

INSTANTIATE_TEST_SUITE_P(Table, SignalKeys,
                         testing::Combine(testing::ValuesIn(kSignalKeys), testing::Bool()),
                         runname<SignalKeyCase>);

// Ctrl-Z on a kitty terminal, under a shell with job control: the shell
// gets the terminal without the flags and the mouse, fg gives them back.
TEST(KittySuspend, PopsBeforeTheStopAndPushesAgainAfterFg) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  GameDir dir(GameDir::numbered(4));
  Options o = interactiveshell(dir, {"/bin/bash", "--norc", "--noprofile", "-i"});
  o.kitty = true;
  Session s(o);
  startfromprompt(s);
  marklevel2(s);
  ASSERT_TRUE(s.waitfor([&] { return s.kittyflags() == 1 && s.mousereporting(); }));
  s.send("\x1b[122;5u");  // Ctrl-Z
  ASSERT_TRUE(s.waitfor([&] {
    return s.screendump().find("Stopped") != std::string::npos && !s.altscreen();
  })) << s.screendump();
  EXPECT_EQ(s.kittystacks(), 0U);
  EXPECT_FALSE(s.mousereporting());
  EXPECT_FALSE(s.decmode(1006));
  s.send("fg\r");
  ASSERT_TRUE(s.waitfor([&] { return s.altscreen() && s.kittyflags() == 1; })) << s.screendump();
  EXPECT_TRUE(s.mousereporting() && s.decmode(1006));
  s.send("\x1b[1;5B");  // the keys work again
  ASSERT_TRUE(s.waitfortext(45, "Selected Level:   3")) << s.screendump();
  s.send(keys::kittyesc);
  ASSERT_TRUE(s.waitfor([&] { return !s.altscreen(); })) << s.screendump();
  EXPECT_EQ(s.kittystacks(), 0U);
  EXPECT_FALSE(s.mousereporting());
  s.send("echo status=$?\r");
  EXPECT_TRUE(s.waitfor([&] { return s.screendump().find("status=147") != std::string::npos; }))
      << s.screendump();
  s.send("exit\r");
  EXPECT_TRUE(s.waitexit().has_value());
}

// With the protocol Esc needs no wait: even a long ESCDELAY does not hold it.
TEST(KittyEsc, EndsTheRunWithoutWaitingForEscDelay) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  Options o = terminal(dir, true);
  o.env = {{"ESCDELAY", "5000"}};
  Session s(o);
  ASSERT_TRUE(waitinputready(s, l, true)) << s.screendump();
  const auto sent = Clock::now();
  s.send(keys::kittyesc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 147);
  EXPECT_LT(Clock::now() - sent, Millis{2500}) << "Esc waited for ESCDELAY";
}

// The answers to the queries, whenever they come, are no keys: their '?'
// would pick the marked level, their digits would select.
TEST(Answers, AreNeverReadAsKeys) {
  for (const bool kitty : {true, false}) {
    SCOPED_TRACE(kitty ? "on kitty" : "elsewhere");
    const Layout l(50);
    GameDir dir(GameDir::numbered(25));
    dir.add("kvstage.stg", std::string("\0L001.DAT\r\n\0L002.DAT\r\n\1L007.DAT\r\n!", 34));
    Session s(terminal(dir, kitty));
    ASSERT_TRUE(waitinputready(s, l, kitty)) << s.screendump();
    EXPECT_EQ(field(s, l), fieldfor(0));
    for (const char* late : {"\x1b[?62;22c", "\x1b[?1u", "\x1b[?0u", "\x1b[?1;2c"}) s.send(late);
    s.send("3");
    ASSERT_TRUE(waitfield(s, l, 3)) << s.screendump();
    EXPECT_EQ(s.kittypushes(), kitty ? 1 : 0) << "one push, for the answer to the query";
    leavewithesc(s);
  }
}

// Answers still on their way when the game is to start are read before it
// starts: the game meets only the answers to its own questions.
TEST(Answers, LateOnesAreReadBeforeTheGameStarts) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  fs::copy_file(KV_HANDOFF_STANDIN, fs::path(dir.path()) / "krivolan.exe");
  dir.add("standin.ask");
  Options o = terminal(dir, true);
  o.holdanswers = true;
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("2");
  ASSERT_TRUE(waitfield(s, l, 2));
  s.send(keys::enter);
  // The selector is leaving: mouse reporting is off, the game not started.
  ASSERT_TRUE(s.waitfor([&] { return s.ptybytes().find("\x1b[?1000l") != std::string::npos; }));
  EXPECT_EQ(s.kittypushes(), 0) << "no answer, no push";
  s.releaseanswers();
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 0);
  const std::string answers = unhex(recorded(dir, "answers"));
  EXPECT_TRUE(answers.starts_with("\x1b[?0u\x1b[?1000;")) << testing::PrintToString(answers);
  EXPECT_EQ(answers.find('c'), answers.size() - 1) << "one answer to the attributes, the game's";
}

// An answer that comes right behind a lone Esc leaves Esc a lone Esc.
TEST(Answers, RightAfterEscLeaveEscAnEsc) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  Session s(terminal(dir, false));
  ASSERT_TRUE(waitinputready(s, l, false)) << s.screendump();
  s.send(std::string(keys::esc) + "\x1b[?62;22c");
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 147);
}

// ---------------------------------------------------------------------------
// The mouse.

// A press and its release, as a terminal reports a click.
struct Encoding {
  const char* name;
  std::string (*press)(int button, int col, int row);
  std::string (*release)(int col, int row);
};

const Encoding kEncodings[] = {
    {"sgr", keys::sgrpress, [](int col, int row) { return keys::sgrrelease(0, col, row); }},
    {"x10", keys::x10press, keys::x10release},
};

void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

std::string click(const Encoding& e, int col, int row) {
  return e.press(0, col, row) + e.release(col, row);
}

class Clicks : public testing::TestWithParam<Encoding> {};

// A click on any cell of an entry selects its level; anywhere else it
// changes nothing.
TEST_P(Clicks, SelectTheLevelOfTheEntry) {
  const Encoding& e = GetParam();
  const Layout l(50);
  GameDir dir(GameDir::numbered(100));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send(click(e, l.column(56), l.row(56)));  // the entry's first cell
  ASSERT_TRUE(waitfield(s, l, 57)) << s.screendump();
  s.send(click(e, l.column(2) + 17, l.row(2)));  // its last cell
  ASSERT_TRUE(waitfield(s, l, 3)) << s.screendump();
  s.send(click(e, 20, l.row(2)));               // the separator beside it
  s.send(click(e, l.column(2), 2));             // above the grid
  s.send(click(e, l.column(130), l.row(130)));  // an empty entry
  s.send(click(e, 50, l.maxbottom));            // the field
  s.send(click(e, l.column(99) + 8, l.row(99)));
  ASSERT_TRUE(waitfield(s, l, 100)) << s.screendump();
  leavewithesc(s);
}

// A second click on the same entry within half a second plays its level.
TEST_P(Clicks, TwiceQuicklyOnOneEntryPlaysItsLevel) {
  const Encoding& e = GetParam();
  const Layout l(50);
  GameDir dir(GameDir::numbered(25));
  const auto names = dir.order();
  fs::copy_file(KV_HANDOFF_STANDIN, fs::path(dir.path()) / "krivolan.exe");
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send(click(e, l.column(6) + 3, l.row(6)) + click(e, l.column(6) + 10, l.row(6)));
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 0) << "the stand-in game ran";
  std::istringstream in(dir.read("handoff.record"));
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("arg=")) args.push_back(line.substr(4));
  }
  EXPECT_EQ(args, (std::vector<std::string>{"-dat", names[6]}));
  EXPECT_FALSE(s.mousereporting()) << "the game gets no mouse reports";
}

// Clicks further apart, or on two entries, are single clicks.
TEST_P(Clicks, SlowOrOnTwoEntriesOnlySelect) {
  const Encoding& e = GetParam();
  const Layout l(50);
  GameDir dir(GameDir::numbered(25));
  fs::copy_file(KV_HANDOFF_STANDIN, fs::path(dir.path()) / "krivolan.exe");
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send(click(e, l.column(6), l.row(6)) + click(e, l.column(7), l.row(7)));
  ASSERT_TRUE(waitfield(s, l, 8)) << s.screendump();
  s.send(click(e, l.column(6), l.row(6)));
  ASSERT_TRUE(waitfield(s, l, 7)) << s.screendump();
  s.settle(Millis{600});  // more than half a second
  s.send(click(e, l.column(6), l.row(6)));
  s.settle(Millis{200});
  EXPECT_TRUE(s.running()) << "no game started";
  EXPECT_EQ(field(s, l), fieldfor(7));
  leavewithesc(s);
}

INSTANTIATE_TEST_SUITE_P(Reports, Clicks, testing::ValuesIn(kEncodings),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(NoMouse, LeavesMouseReportingOff) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  Options o = selector(dir);
  o.args = {"--no-mouse", "--something-else"};
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("2");
  ASSERT_TRUE(waitfield(s, l, 2)) << "the other argument is ignored";
  EXPECT_FALSE(s.mousereporting());
  EXPECT_FALSE(s.decmode(1006));
  EXPECT_EQ(s.vtermmouse(), 0);
  leavewithesc(s);
  EXPECT_EQ(s.ptybytes().find("1000"), std::string::npos) << "never switched on";
}

}  // namespace
}  // namespace kvstage::e2e
