// The benchmark's runs in the pseudo-terminal, and its floor of bytes.
#include "bench/ptyrun.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kvstage::bench {
namespace {

constexpr Millis kWait{5000};

// What the benchmark adds on top of the pseudo-terminal (whose answers
// tests/pty tests): whether the program asked a terminal with the kitty
// protocol for its flags, the flags left pushed, Esc as the terminal sends it,
// and the end of the process with its status.
class Run : public ::testing::TestWithParam<bool> {};

TEST_P(Run, ReportsWhatTheProgramDidWithTheTerminal) {
  const bool kitty = GetParam();
  Launch launch{{"/bin/sh", "-c",
                 "stty raw -echo; printf '\\033[?u'; head -c 5 >/dev/null; printf '\\033[>1u'; "
                 "k=$(head -c 5 | od -An -c | tr -d ' \\n'); printf 'key %s' \"$k\"; exit 3"},
                "",
                {"TERM=xterm-256color"}};
  if (const char* path = std::getenv("PATH")) launch.env.push_back(std::string("PATH=") + path);
  launch.kitty = kitty;
  if (!kitty) launch.argv[2] = "stty raw -echo; printf '\\033[?u'; head -c 1 >/dev/null; exit 3";
  PtyRun run(launch);
  if (kitty) {
    ASSERT_TRUE(run.until([&] { return run.keyflags() == 1; }, kWait));
    EXPECT_TRUE(run.askedflags());
    EXPECT_EQ(run.pushed(), 1U);
  } else {
    ASSERT_TRUE(run.until([&] { return run.bytes() >= 4; }, kWait));
    EXPECT_FALSE(run.askedflags()) << "asked, but of a terminal without the protocol";
  }
  const auto sent = run.press(PtyRun::Key::esc);
  EXPECT_GE(sent, run.started());
  const auto end = run.waitexit(kWait);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(WIFEXITED(end->status) && WEXITSTATUS(end->status) == 3);
  EXPECT_GE(end->at, sent);
  EXPECT_GE(end->cpums, 0.0);
  if (kitty) {
    EXPECT_EQ(run.text(1, 1, 11), "key 033[27u");
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, Run, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "kitty" : "plain"; });

// The floor of bytes: what changed, as characters, and nothing for blanks.
struct FloorCase {
  const char* name;
  std::vector<uint64_t> from, to;
  size_t bytes;
};

constexpr uint64_t kGreen = uint64_t{11} << 32;  // palette index 10, as cells() packs it

class Floor : public ::testing::TestWithParam<FloorCase> {};

TEST_P(Floor, CountsTheCharactersOfChangedCells) {
  EXPECT_EQ(textbytes(GetParam().from, GetParam().to), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Cells, Floor,
                         ::testing::Values(FloorCase{"same", {'A', 'B'}, {'A', 'B'}, 0},
                                           FloorCase{"onechanged", {'A', 'B'}, {'A', 'C'}, 1},
                                           FloorCase{
                                               "colouronly", {'A', 'B'}, {'A' | kGreen, 'B'}, 1},
                                           FloorCase{"boxline", {' '}, {0x2502}, 3},
                                           FloorCase{"twobytes", {' '}, {0xE9}, 2},
                                           FloorCase{"astral", {' '}, {0x1F600}, 4},
                                           FloorCase{"erased", {'A', 'B'}, {' ', ' '}, 0},
                                           FloorCase{"fromnothing", {}, {'A', ' ', 0x2502}, 4}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kvstage::bench
