// The kitty keyboard protocol as the program's bytes drive it: what the
// terminal answers and the flags in force on each screen afterwards.
#include "tests/pty/kittykeyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pty/virtualterminal.h"

namespace kvstage::pty {
namespace {

struct ProtocolCase {
  const char* name;
  bool kitty;               // the terminal has the protocol
  const char* bytes;        // what the program writes
  const char* answers;      // what the terminal sends back
  int mainflags, altflags;  // in force on each screen at the end
  size_t pushed;            // entries on both stacks at the end
};

void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

class Protocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(Protocol, AnswersAndKeepsTheFlagsOfEachScreen) {
  const ProtocolCase& c = GetParam();
  VirtualTerminal vt(24, 80, c.kitty);
  vt.write(c.bytes);
  EXPECT_EQ(vt.takeanswers(), c.answers);
  const bool alt = vt.decmode(1049);
  vt.write(alt ? "\x1b[?1049l" : "");
  EXPECT_EQ(vt.kittyflags(), c.mainflags) << "main screen";
  vt.write("\x1b[?1049h");
  EXPECT_EQ(vt.kittyflags(), c.altflags) << "alternate screen";
  EXPECT_EQ(vt.kitty().pushed(), c.pushed);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Protocol,
    ::testing::Values(
        ProtocolCase{"query", true, "\x1b[?u", "\x1b[?0u", 0, 0, 0},
        ProtocolCase{"push", true, "\x1b[>1u\x1b[?u", "\x1b[?1u", 1, 0, 1},
        ProtocolCase{"pushnothing", true, "\x1b[>u\x1b[?u", "\x1b[?0u", 0, 0, 1},
        ProtocolCase{"pushpushpop", true, "\x1b[>1u\x1b[>5u\x1b[<u\x1b[?u", "\x1b[?1u", 1, 0, 1},
        ProtocolCase{"poptwo", true, "\x1b[>1u\x1b[>5u\x1b[>7u\x1b[<2u\x1b[?u", "\x1b[?1u", 1, 0,
                     1},
        ProtocolCase{"popbeyond", true, "\x1b[>1u\x1b[<9u\x1b[?u", "\x1b[?0u", 0, 0, 0},
        ProtocolCase{"set", true, "\x1b[>1u\x1b[=5u\x1b[?u", "\x1b[?5u", 5, 0, 1},
        ProtocolCase{"setmodeone", true, "\x1b[>3u\x1b[=4;1u", "", 4, 0, 1},
        ProtocolCase{"setbits", true, "\x1b[>1u\x1b[=4;2u", "", 5, 0, 1},
        ProtocolCase{"clearbits", true, "\x1b[>7u\x1b[=2;3u", "", 5, 0, 1},
        ProtocolCase{"setunknownmode", true, "\x1b[>1u\x1b[=4;9u", "", 1, 0, 1},
        ProtocolCase{"setwithnothingpushed", true, "\x1b[=2u\x1b[?u", "\x1b[?2u", 2, 0, 0},
        ProtocolCase{"popresets", true, "\x1b[=2u\x1b[>1u\x1b[<u", "", 0, 0, 0},
        ProtocolCase{"popsunderpushes", true, "\x1b[>1u\x1b[<u\x1b[<u\x1b[?u", "\x1b[?0u", 0, 0, 0},
        ProtocolCase{"alternatehasitsown", true, "\x1b[>1u\x1b[?1049h\x1b[?u\x1b[>3u\x1b[?u",
                     "\x1b[?0u\x1b[?3u", 1, 3, 2},
        ProtocolCase{"popontheoneinuse", true, "\x1b[>1u\x1b[?1049h\x1b[>3u\x1b[<u", "", 1, 0, 1},
        ProtocolCase{"without", false, "\x1b[?u\x1b[>1u\x1b[=3u\x1b[?u", "", 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// A terminal without the protocol counts what it ignores.
TEST(Protocol, CountsTheRequestsWithOrWithoutTheProtocol) {
  for (const bool kitty : {false, true}) {
    VirtualTerminal vt(24, 80, kitty);
    vt.write("\x1b[?u\x1b[>1u\x1b[>1u\x1b[<u\x1b[=1u\x1b[?u");
    EXPECT_EQ(vt.kitty().queries(), 2) << kitty;
    EXPECT_EQ(vt.kitty().pushes(), 2) << kitty;
    EXPECT_EQ(vt.kitty().pops(), 1) << kitty;
    EXPECT_EQ(vt.kitty().sets(), 1) << kitty;
    EXPECT_EQ(vt.kitty().enabled(), kitty);
  }
}

}  // namespace
}  // namespace kvstage::pty
