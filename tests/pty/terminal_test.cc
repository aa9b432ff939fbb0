// Programs in the pseudo-terminal: a shell script asks the terminal, shows
// what came back (escape as 033) and reads Esc; the terminal answers as real
// ones do: device attributes always, the kitty keyboard protocol's query and
// flags stack only where it plays such a terminal, Esc as CSI 27 u only while
// flag 1 is pushed.
#include "tests/pty/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvstage::pty {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kWait{5000};

std::vector<std::string> environment() {
  std::vector<std::string> env{"TERM=xterm-256color"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

// Reads the program's output until done() holds.
bool until(Terminal& t, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kWait;
  for (;;) {
    const bool open = t.drain();
    if (done()) return true;
    if (!open || Clock::now() > deadline) return false;
    pollfd fd{t.fd(), POLLIN, 0};
    poll(&fd, 1, 20);
  }
}

// The program's exit status once it ends, reading its output meanwhile.
std::optional<int> waitexit(Terminal& t, pid_t pid) {
  int status = 0;
  const auto reaped = [&] { return waitpid(pid, &status, WNOHANG) == pid; };
  if (until(t, reaped)) return status;
  // The terminal closes as the program ends, a moment before it can be
  // reaped: once there is nothing more to read, wait for the end itself.
  for (const auto deadline = Clock::now() + kWait; Clock::now() <= deadline;) {
    if (reaped()) return status;
    poll(nullptr, 0, 5);
  }
  return std::nullopt;
}

struct AnswerCase {
  const char* name;
  bool kitty;
  const char* query;  // printf format; "\\c" splits it across two writes
  bool pops;          // the script pops the flags it pushed before it ends
  const char* answer;
  const char* esc;
  int flagsatesc;
  size_t leftpushed;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answers : public ::testing::TestWithParam<AnswerCase> {};

// The script reads exactly as many bytes as the expected answer and key hold,
// so a missing or extra byte shows as a wrong line or a run that never ends.
std::string script(const AnswerCase& c) {
  std::string query = c.query;
  const size_t split = query.find("\\c");
  if (split != std::string::npos) {
    query = query.substr(0, split) + "'; sleep 0.05; printf '" + query.substr(split + 2);
  }
  const auto length = [](const std::string& shown) {
    size_t n = 0;
    for (size_t i = 0; i < shown.size(); ++i, ++n) {
      if (shown.compare(i, 3, "033") == 0) i += 2;
    }
    return std::to_string(n);
  };
  const std::string show = " | od -An -c | tr -d ' \\n'";
  return "stty raw -echo; printf 'ready'; printf '" + query + "'; a=$(head -c " + length(c.answer) +
         show + "); printf '\\r\\n%s' \"$a\"; printf '\\033[>1u'; k=$(head -c " + length(c.esc) +
         show + "); printf '\\r\\n%s' \"$k\";" + (c.pops ? " printf '\\033[<u';" : "") +
         " sleep 0.05";
}

TEST_P(Answers, InOrderAndOnlyWhereTheTerminalSpeaksTheProtocol) {
  const AnswerCase& c = GetParam();
  Terminal t(50, 80, c.kitty);
  const pid_t pid = t.start(Program{{"/bin/sh", "-c", script(c)}, environment(), "", -1, -1});
  t.closeprogramside();
  const VirtualTerminal& screen = t.screen();
  const std::string answer = c.answer;
  ASSERT_TRUE(until(t, [&] { return screen.text(1, 2, 30).find(answer + " ") == 0; }))
      << "answer: " << screen.text(1, 2, 30);
  // The push follows the answer; the key may only be sent once it is in.
  ASSERT_TRUE(until(t, [&] { return screen.kittyflags() == c.flagsatesc; })) << screen.kittyflags();
  EXPECT_EQ(screen.kitty().queries(), 1);
  const std::string key = t.screen().key(VTERM_KEY_ESCAPE);
  ASSERT_EQ(t.trywrite(key), key.size());
  const std::string esc = c.esc;
  ASSERT_TRUE(until(t, [&] { return screen.text(1, 3, 30).find(esc + " ") == 0; }))
      << "Esc: " << screen.text(1, 3, 30);
  ASSERT_TRUE(waitexit(t, pid).has_value());
  EXPECT_EQ(screen.kitty().pushed(), c.leftpushed);
  EXPECT_EQ(screen.kittyflags(), c.leftpushed > 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, Answers,
    ::testing::Values(AnswerCase{"plain", false, "\\033[?u\\033[c", true, "033[?1;2c", "033", 0, 0},
                      AnswerCase{"kitty", true, "\\033[?u\\033[c", true, "033[?0u033[?1;2c",
                                 "033[27u", 1, 0},
                      AnswerCase{"kittysplit", true, "\\033[\\c?u\\033[c", true, "033[?0u033[?1;2c",
                                 "033[27u", 1, 0},
                      AnswerCase{"kittyattributesfirst", true, "\\033[c\\033[?u", true,
                                 "033[?1;2c033[?0u", "033[27u", 1, 0},
                      AnswerCase{"kittynopop", true, "\\033[?u\\033[c", false, "033[?0u033[?1;2c",
                                 "033[27u", 1, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// Answers held back arrive, in order, once released.
TEST(Terminal, HeldAnswersComeOnRelease) {
  Terminal t(24, 80, true);
  t.holdanswers();
  const pid_t pid = t.start(Program{{"/bin/sh", "-c",
                                     "stty raw -echo; printf '\\033[?u\\033[c'; a=$(head -c 12 | "
                                     "od -An -c | tr -d ' \\n'); printf 'got %s' \"$a\""},
                                    environment(),
                                    "",
                                    -1,
                                    -1});
  const VirtualTerminal& screen = t.screen();
  ASSERT_TRUE(until(t, [&] { return screen.attributequeries() == 1; }));
  poll(nullptr, 0, 100);
  t.drain();
  EXPECT_EQ(screen.row(1), "") << "nothing answered yet";
  t.releaseanswers();
  ASSERT_TRUE(until(t, [&] { return screen.row(1).starts_with("got"); }));
  EXPECT_EQ(screen.row(1), "got 033[?0u033[?1;2c");
  EXPECT_TRUE(waitexit(t, pid).has_value());
}

// The program starts where it is told, with exactly the environment given,
// on the terminal as its controlling terminal, and the terminal's modes can
// still be read after it ended.
TEST(Terminal, StartsTheProgramAsTold) {
  Terminal t(24, 80, false);
  const pid_t pid = t.start(
      Program{{"/bin/sh", "-c",
               "stty -echo; echo \"$(pwd) ${ONLY-} ${HOME-unset}\"; tty >/dev/null && echo tty"},
              {"ONLY=this"},
              "/tmp",
              -1,
              -1});
  const VirtualTerminal& screen = t.screen();
  const auto status = waitexit(t, pid);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  t.drain();
  EXPECT_EQ(screen.row(1), "/tmp this unset");
  EXPECT_EQ(screen.row(2), "tty");
  EXPECT_EQ(t.modes().c_lflag & ECHO, 0U) << "the modes as the program left them";
}

TEST(Terminal, SaysWhyAProgramCannotStart) {
  Terminal t(24, 80, false);
  try {
    t.start(Program{{"/nonexistent/program"}, {}, "", -1, -1});
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot start /nonexistent/program: No such file or directory");
  }
}

TEST(Terminal, ResizingTellsTheProgram) {
  Terminal t(24, 80, false);
  const pid_t pid =
      t.start(Program{{"/bin/sh", "-c",
                       "stty -echo; trap 'stty size; exit' WINCH; echo ready; while :; do sleep "
                       "0.01; done"},
                      environment(),
                      "",
                      -1,
                      -1});
  const VirtualTerminal& screen = t.screen();
  ASSERT_TRUE(until(t, [&] { return screen.row(1) == "ready"; }));
  t.resize(30, 100);
  EXPECT_EQ(screen.rows(), 30);
  ASSERT_TRUE(until(t, [&] { return screen.row(2) == "30 100"; })) << screen.row(2);
  EXPECT_TRUE(waitexit(t, pid).has_value());
}

}  // namespace
}  // namespace kvstage::pty
