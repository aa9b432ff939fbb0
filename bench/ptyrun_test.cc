// The benchmark's terminals answer as real ones: device attributes always,
// the kitty keyboard protocol's query and flags stack only where it plays such
// a terminal, Esc as CSI 27 u only while flag 1 is pushed. A shell script in
// the pseudo-terminal asks, shows what came back (escape as 033) and reads Esc.
#include "bench/ptyrun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kvstage::bench {
namespace {

constexpr Millis kWait{5000};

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
  Launch launch{{"/bin/sh", "-c", script(c)}, "", {"TERM=xterm-256color"}};
  if (const char* path = std::getenv("PATH")) launch.env.push_back(std::string("PATH=") + path);
  launch.kitty = c.kitty;
  PtyRun run(launch);
  const std::string answer = c.answer;
  ASSERT_TRUE(run.until([&] { return run.text(1, 2, 30).find(answer + " ") == 0; }, kWait))
      << "answer: " << run.text(1, 2, 30);
  // The push follows the answer; the key may only be sent once it is in.
  ASSERT_TRUE(run.until([&] { return run.keyflags() == c.flagsatesc; }, kWait)) << run.keyflags();
  EXPECT_EQ(run.askedflags(), c.kitty);
  run.press(PtyRun::Key::esc);
  const std::string esc = c.esc;
  ASSERT_TRUE(run.until([&] { return run.text(1, 3, 30).find(esc + " ") == 0; }, kWait))
      << "Esc: " << run.text(1, 3, 30);
  ASSERT_TRUE(run.waitexit(kWait).has_value());
  EXPECT_EQ(run.pushed(), c.leftpushed);
  EXPECT_EQ(run.keyflags(), c.leftpushed > 0 ? 1 : 0);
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
    [](const auto& info) { return std::string(info.param.name); });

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
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvstage::bench
