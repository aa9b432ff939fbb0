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

}  // namespace
}  // namespace kvstage::e2e
