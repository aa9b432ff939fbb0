// The command line as a user meets it: --help and --version answer on
// standard output, on a terminal or a pipe alike, and leave the terminal
// alone; every other argument is ignored and the selector comes up.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

enum class Answer { help, version, selector };

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  Output output;
  Answer answer;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<OptionCase> {};

// What the program wrote on its standard output, whichever it was.
std::string written(const Session& s, Output output) {
  if (output == Output::pipe) return s.stdoutbytes();
  std::string text = s.ptybytes();
  // The terminal turns each line feed into CR LF on its way out.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

TEST_P(CommandLine, AnswerOnStandardOutputWithoutTouchingTheTerminal) {
  const OptionCase& c = GetParam();
  GameDir dir({"ONE.DAT"});
  Options o = selector(dir);
  o.args = c.args;
  o.output = c.output;
  Session s(o);
  if (c.answer == Answer::selector) {
    ASSERT_TRUE(s.waitfortext(45, "Selected Level:   0")) << s.screendump();
    leavewithesc(s);
    return;
  }
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(s.stderrtext(), "");
  EXPECT_EQ(modestring(s.modes()), modestring(s.startmodes()));
  if (c.output == Output::pipe) {
    EXPECT_EQ(s.ptybytes(), "") << "the terminal was written to";
  } else {
    EXPECT_EQ(s.ptybytes().find('\x1b'), std::string::npos) << "a control sequence was sent";
  }
  const std::string out = written(s, c.output);
  if (c.answer == Answer::version) {
    EXPECT_EQ(out, std::string("kvstage ") + KVSTAGE_VERSION + "\n");
    return;
  }
  EXPECT_EQ(out.rfind("Usage: kvstage", 0), 0U) << out;
  for (const char* needed :
       {"Esc", "--no-mouse", "--version", "kvstage.stg", "147", "128+n", "kvstage(6)"}) {
    EXPECT_NE(out.find(needed), std::string::npos) << needed << " missing from\n" << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        OptionCase{"help_pipe", {"--help"}, Output::pipe, Answer::help},
        OptionCase{"help_terminal", {"--help"}, Output::pty, Answer::help},
        OptionCase{"h_pipe", {"-h"}, Output::pipe, Answer::help},
        OptionCase{"version_pipe", {"--version"}, Output::pipe, Answer::version},
        OptionCase{"version_terminal", {"--version"}, Output::pty, Answer::version},
        OptionCase{"V_terminal", {"-V"}, Output::pty, Answer::version},
        OptionCase{"after_others", {"x", "--version", "-h"}, Output::pipe, Answer::version},
        OptionCase{
            "others_ignored", {"ONE.DAT", "--verbose", "-x"}, Output::pipe, Answer::selector}),
    [](const auto& p) { return std::string(p.param.name); });

// The manual page names the version of the build it belongs to.
TEST(Version, IsTheOneTheManualPageNames) {
  std::ifstream page(KVSTAGE_MANPAGE);
  std::string th;
  std::getline(page, th);
  EXPECT_NE(th.find(std::string("\"kvstage ") + KVSTAGE_VERSION + "\""), std::string::npos) << th;
}

}  // namespace
}  // namespace kvstage::e2e
