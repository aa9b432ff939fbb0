/*
 * Runs the input queue against a recorded terminal: bytes go in through feed(), or through a pipe
 * that wait() reads, and come out of next() as events to compare with an expected list. The
 * driver's callbacks write to the fixture, so a test can also check what was sent back and how
 * many signal characters were taken. start() comes first in the tests, as it clears the state of
 * the query exchange. Answers take effect while events are drained, not when they are fed, so
 * checks on sent bytes follow a drain.
 */
#include "screen/terminal/inputqueue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "process/signalwatch.h"
#include "screen/console/keys.h"

namespace kvstage {

// GoogleTest finds this by argument-dependent lookup, which does not look into an unnamed
// namespace, so it has to stay outside the one below.
void PrintTo(const InputEvent& e, std::ostream* os) {
  if (const auto* k = std::get_if<KeyPress>(&e)) *os << "key " << std::hex << k->key << std::dec;
  if (const auto* c = std::get_if<MouseClick>(&e)) *os << "click " << c->x << "," << c->y;
  if (std::holds_alternative<StopSignal>(e)) *os << "stop";
  if (std::holds_alternative<SuspendRequest>(e)) *os << "suspend";
  if (std::holds_alternative<Resize>(e)) *os << "resize";
}

namespace {

constexpr char kQueries[] = "\033[?u\033[c";
constexpr char kMouseOn[] = "\033[?1000h\033[?1006h";
constexpr char kMouseOff[] = "\033[?1006l\033[?1000l";
constexpr char kPush[] = "\033[>1u";
constexpr char kPop[] = "\033[<u";
// The flags value is 0 here, and it still counts as an answer: the queue looks at the kind of
// event, not at its flags.
constexpr char kKittyAnswer[] = "\033[?0u";
constexpr char kAttributes[] = "\033[?62;22c";

// A queue whose terminal is a record: what was sent, and Ctrl-C as the only
// signal character.
class InputQueueTest : public testing::Test {
 protected:
  // The callbacks capture this, so they write to the members of the fixture that owns the queue.
  explicit InputQueueTest(bool mouse = true)
      : queue(mouse, {.send = [this](const std::string& bytes) { sent += bytes; },
                      .signalkey =
                          [this](uint8_t byte) {
                            if (byte != 0x03) return false;
                            ++signalled;
                            return true;
                          },
                      .millis = [] { return int64_t{4321}; }}) {}

  std::vector<InputEvent> drain() {
    std::vector<InputEvent> events;
    while (std::optional<InputEvent> e = queue.next()) events.push_back(*e);
    return events;
  }

  std::string sent;
  int signalled = 0;
  InputQueue queue;
};

TEST_F(InputQueueTest, InputComesInTheOrderItWasSent) {
  EXPECT_EQ(queue.start(), kMouseOn);
  // 108 is 'l' and modifier 5 is 1 plus 4 for Ctrl, hence Ctrl-L. The report ending in 'm' is the
  // button's release and adds no event, so one click is expected.
  queue.feed("7\033[A\033[<0;21;4M\033[<0;21;4m\033[108;5u");
  const std::vector<InputEvent> expected = {KeyPress{charkey('7')}, KeyPress{kKeyUp},
                                            MouseClick{21, 4, 4321}, KeyPress{kKeyCtrlL}};
  EXPECT_EQ(drain(), expected);
  EXPECT_EQ(queue.next(), std::nullopt);
}

TEST_F(InputQueueTest, ASignalCharacterMakesItsSignalAndNoKey) {
  queue.start();
  // 99 is 'c' with Ctrl, which reaches signalkey as byte 0x03; next() then passes over it and
  // returns the 'a' behind it.
  queue.feed("\033[99;5ua");
  const std::vector<InputEvent> expected = {KeyPress{charkey('a')}};
  EXPECT_EQ(drain(), expected);
  EXPECT_EQ(signalled, 1);
}

TEST_F(InputQueueTest, TheQueriesGoOutOncePerTakeOver) {
  queue.start();
  EXPECT_EQ(queue.queries(), kQueries);
  EXPECT_EQ(queue.queries(), "");
  queue.stop();
  // stop() leaves the queries marked as sent; start() clears that mark.
  queue.start();
  EXPECT_EQ(queue.queries(), kQueries) << "taken over again after a stop";
}

// The kitty flags are pushed only on an answer to the flags query that comes
// before the device attributes' answer; they are popped on the way out.
struct AnswerCase {
  const char* name;
  bool asked;
  std::string answers;
  bool pushed;
};

class Negotiation : public InputQueueTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(Negotiation, PushTheFlagsOnlyWhenTheTerminalSpeaksTheProtocol) {
  const AnswerCase& c = GetParam();
  queue.start();
  if (c.asked) queue.queries();
  // The keys on either side show that taking an answer neither ends the drain nor disturbs the
  // order.
  queue.feed("1" + c.answers + "2");
  const std::vector<InputEvent> expected = {KeyPress{charkey('1')}, KeyPress{charkey('2')}};
  EXPECT_EQ(drain(), expected) << "answers are no input";
  EXPECT_EQ(sent, c.pushed ? kPush : "");
  EXPECT_EQ(queue.stop(), std::string(c.pushed ? kPop : "") + kMouseOff);
  EXPECT_EQ(queue.stop(), kMouseOff) << "popped once";
}

// In "flagsafterattributes" the first answer has already ended the exchange, and in "notasked"
// none was begun, so the flags are ignored. In "twice" the second answer finds the flags pushed
// and sends nothing more.
INSTANTIATE_TEST_SUITE_P(
    Answers, Negotiation,
    testing::Values(
        AnswerCase{"kitty", true, std::string(kKittyAnswer) + kAttributes, true},
        AnswerCase{"plain", true, kAttributes, false},
        AnswerCase{"flagsafterattributes", true, std::string(kAttributes) + kKittyAnswer, false},
        AnswerCase{"notasked", false, std::string(kKittyAnswer) + kAttributes, false},
        AnswerCase{"twice", true, std::string(kKittyAnswer) + kKittyAnswer + kAttributes, true}),
    [](const testing::TestParamInfo<AnswerCase>& test) { return test.param.name; });

TEST_F(InputQueueTest, DiscardingDropsTheInputAndSaysWhetherTheAnswerIsToCome) {
  queue.start();
  queue.queries();
  queue.feed("12");
  EXPECT_TRUE(queue.discard()) << "no answer yet";
  EXPECT_EQ(queue.next(), std::nullopt) << "typed keys are dropped";
  // discard() searches the untaken events for the attributes' answer, so the exchange ends though
  // next() never saw it.
  queue.feed(std::string("3") + kAttributes);
  EXPECT_FALSE(queue.discard()) << "the answer came";
  EXPECT_EQ(queue.next(), std::nullopt);
}

TEST_F(InputQueueTest, ASequenceBrokenOffAtAStopIsDroppedAtTheNextStart) {
  queue.start();
  queue.feed("\033[");
  EXPECT_TRUE(queue.pending());
  queue.start();
  EXPECT_FALSE(queue.pending());
  // Had the decoder still been inside "ESC [", this byte would have completed the Up key.
  queue.feed("A");
  const std::vector<InputEvent> expected = {KeyPress{charkey('A')}};
  EXPECT_EQ(drain(), expected) << "not the rest of Up";
}

TEST_F(InputQueueTest, ALoneEscWaitsForTheSilence) {
  queue.start();
  queue.feed("\033");
  EXPECT_EQ(queue.next(), std::nullopt);
  ASSERT_TRUE(queue.pending());
  queue.expire();
  EXPECT_EQ(queue.next(), InputEvent{KeyPress{kKeyEsc}});
}

class WithoutMouse : public InputQueueTest {
 protected:
  WithoutMouse() : InputQueueTest(false) {}
};

TEST_F(WithoutMouse, TheMouseIsNeverAskedFor) {
  EXPECT_EQ(queue.start(), "");
  EXPECT_EQ(queue.stop(), "");
}

// The waits read from a pipe standing in for the terminal.
class InputWait : public InputQueueTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(watchsignals());
    queue.start();
  }
  void TearDown() override {
    // Undoes the watch that SetUp began, before the pipe is closed.
    unwatchsignals();
    for (const int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // -1 marks an end that is not open, so TearDown skips it.
  int fds[2] = {-1, -1};
};

TEST_F(InputWait, FeedsWhatTheTerminalSentOrTimesOut) {
  InputQueue::Arrival arrival = queue.wait(fds[0], 0, false);
  EXPECT_TRUE(arrival.timedout);
  type("5");
  // With no time limit this would block for ever if the byte were not already in the pipe.
  arrival = queue.wait(fds[0], -1, false);
  EXPECT_FALSE(arrival.timedout || arrival.signalled);
  EXPECT_EQ(queue.next(), InputEvent{KeyPress{charkey('5')}});
}

TEST_F(InputWait, ASignalEndsTheWaitBeforeTheTerminalIsReadOnlyWhenItComesFirst) {
  type("5");
  raise(SIGWINCH);
  InputQueue::Arrival arrival = queue.wait(fds[0], -1, true);
  EXPECT_TRUE(arrival.signalled);
  EXPECT_EQ(queue.next(), std::nullopt) << "nothing read";
  // wait() polls the signal pipe but never reads it, so the same signal is reported again.
  arrival = queue.wait(fds[0], -1, false);
  EXPECT_TRUE(arrival.signalled) << "still waiting to be taken";
  EXPECT_EQ(queue.next(), InputEvent{KeyPress{charkey('5')}}) << "read beside the signal";
  EXPECT_EQ(stopsignal(), 0);
}

TEST_F(InputWait, ATerminalThatHungUpStopsTheRun) {
  close(fds[1]);
  // Keeps TearDown from closing the descriptor a second time.
  fds[1] = -1;
  // With the writing end closed, poll reports either a hang-up or readable data that reads as 0
  // bytes; both paths lead to SIGHUP.
  queue.wait(fds[0], -1, false);
  EXPECT_EQ(stopsignal(), SIGHUP);
}

}  // namespace
}  // namespace kvstage
