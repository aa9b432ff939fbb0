/*
 * Passes sample code makers through numberedcode and checks that the result gives the same text as
 * the maker over a grid of numbers. A counter around the maker shows whether the result still
 * calls it.
 */
#include "screen/terminal/numberedcode.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kvstage {
namespace {

TEST(NumberedCodeTest, GivesWhatTheDescriptionGivesForEveryNumber) {
  // The unshaped rows fail on a later sample: "two more" turns 12 into 14, which is kept as plain
  // text and no longer fits when the sample is 3.
  const struct {
    const char* name;
    int numbers;
    CodeMaker make;
    bool shaped;  // made without the description once its shape is known
  } cases[] = {
      {"ansi move, from 1", 2,
       [](int r, int c) {
         return "\033[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
       },
       true},
      {"column, from 1", 1, [](int n, int) { return "\033[" + std::to_string(n + 1) + "G"; }, true},
      {"cells right", 1, [](int n, int) { return "\033[" + std::to_string(n) + "C"; }, true},
      {"column first", 2,
       [](int r, int c) { return "\033&a" + std::to_string(c) + "c" + std::to_string(r) + "Y"; },
       true},
      {"literal digits", 2,
       [](int r, int c) { return "\033[1;" + std::to_string(r) + ";2;" + std::to_string(c) + "H"; },
       true},
      {"characters", 2,
       [](int r, int c) {
         return std::string("\033Y") + static_cast<char>(' ' + r) + static_cast<char>(' ' + c);
       },
       false},
      {"padded", 1,
       [](int n, int) {
         char buf[16];
         std::snprintf(buf, sizeof buf, "\033[%3dd", n + 1);
         return std::string(buf);
       },
       false},
      {"two more", 1, [](int n, int) { return "\033[" + std::to_string(n + 2) + "d"; }, false},
  };
  for (const auto& c : cases) {
    int calls = 0;
    // Captures by reference, and numberedcode may return this very maker, so fast must not outlive
    // the counter.
    const CodeMaker counted = [&](int a, int b) {
      ++calls;
      return c.make(a, b);
    };
    const CodeMaker fast = numberedcode(counted, c.numbers);
    // The number of learning calls varies, as sampling stops at the first mismatch.
    const int learning = calls;
    for (int a = 0; a < 130; a += 7) {
      for (int b = 0; b < (c.numbers == 2 ? 130 : 1); b += 11) {
        EXPECT_EQ(fast(a, b), c.make(a, b)) << c.name << " for " << a << ", " << b;
      }
    }
    // Expected values came from c.make directly, so only fast can have raised the count.
    EXPECT_EQ(calls == learning, c.shaped) << c.name;
  }
  EXPECT_FALSE(numberedcode(CodeMaker(), 1)) << "no code stays no code";
}

}  // namespace
}  // namespace kvstage
