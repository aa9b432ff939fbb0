// Esc as a user meets it: the selector comes up, Esc leaves it with the
// closing line on standard output and status 147.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

TEST(Esc, EndsTheRunWithTheClosingLineAndStatus147) {
  GameDir dir(GameDir::numbered(3));
  Session s(selector(dir));
  ASSERT_TRUE(s.waitfortext(45, "Selected Level:   0")) << s.screendump();
  EXPECT_NE(s.row(1).find("Krivolan Stage Selection"), std::string::npos) << s.screendump();
  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 147);
  EXPECT_EQ(s.stdoutbytes(), "Krivolan Stage Selection Aborted.\r\n");
  EXPECT_EQ(s.stderrtext(), "");
}

// A standard output that cannot take the closing line: one line on standard
// error says so, and the status is still Esc's.
TEST(Esc, SaysOnStandardErrorWhenTheClosingLineCannotBeWritten) {
  struct Case {
    const char* name;
    const char* shell;  // how the shell starts kvstage ("$0")
    const char* reason;
  };
  const Case cases[] = {
      {"full", "exec \"$0\" > /dev/full", "No space left on device"},
      {"closed", "exec \"$0\" >&-", "Bad file descriptor"},
      {"nobody reads", "set -o pipefail; \"$0\" | true", "Broken pipe"},
  };
  for (const Case& c : cases) {
    GameDir dir(GameDir::numbered(3));
    Options o = selector(dir);
    o.program = "/bin/bash";  // for pipefail: the status is kvstage's
    o.args = {"-c", c.shell, KVSTAGE_BINARY};
    Session s(o);
    ASSERT_TRUE(s.waitfortext(45, "Selected Level:   0")) << c.name << "\n" << s.screendump();
    s.send(keys::esc);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << c.name;
    EXPECT_TRUE(status->exited) << c.name;
    EXPECT_EQ(status->code, 147) << c.name;
    EXPECT_EQ(s.stderrtext(), std::string("kvstage: cannot write the closing line to standard "
                                          "output: ") +
                                  c.reason + "\n")
        << c.name;
  }
}

}  // namespace
}  // namespace kvstage::e2e
