/*
 * Runs retryeintr over scripted errno sequences, once with a call returning a number and once with
 * one returning a pointer, checking both the outcome and the number of calls.
 */
#include "system/eintr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace kvstage {
namespace {

// Each call fails with the next errno of the script until it is spent; then
// it succeeds.
struct Script {
  std::vector<int> errors;
  size_t calls = 0;
  bool failnext() {
    // The count includes the call that succeeds: after two EINTRs the third call finds 2 < 2 false
    // and leaves calls at 3.
    if (calls++ < errors.size()) {
      errno = errors[calls - 1];
      return true;
    }
    // errno keeps the last scripted error, so retrying on errno alone would never end after an
    // EINTR.
    return false;
  }
};

TEST(RetryEintr, MakesTheCallAgainOnlyAfterAnInterruption) {
  const struct {
    const char* what;
    std::vector<int> errors;
    bool succeeds;
    size_t calls;
  } cases[] = {
      {"at once", {}, true, 1},
      {"interrupted twice", {EINTR, EINTR}, true, 3},
      {"failed", {EIO}, false, 1},
      {"interrupted, then failed", {EINTR, EACCES}, false, 2},
  };
  int target = 0;
  for (const auto& c : cases) {
    Script number{c.errors};
    const int n = retryeintr([&] { return number.failnext() ? -1 : 7; });
    EXPECT_EQ(n == 7, c.succeeds) << c.what;
    EXPECT_EQ(number.calls, c.calls) << c.what;
    // A fresh script, since the first is already spent.
    Script pointer{c.errors};
    const int* p =
        retryeintr([&]() -> const int* { return pointer.failnext() ? nullptr : &target; });
    EXPECT_EQ(p == &target, c.succeeds) << c.what << " (a pointer)";
    EXPECT_EQ(pointer.calls, c.calls) << c.what << " (a pointer)";
  }
}

}  // namespace
}  // namespace kvstage
