#include "system/functionref.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kvstage {
namespace {

size_t measure(FunctionRef<size_t(std::string_view)> length, std::string_view text) {
  return length(text);
}

// The reference calls the callable it was made from, itself and not a copy:
// what the callable changes is seen after the call.
TEST(FunctionRef, CallsTheCallableItRefersTo) {
  std::string seen;
  int calls = 0;
  const auto note = [&](std::string_view text) {
    seen.append(text);
    ++calls;
    return text.size();
  };
  EXPECT_EQ(measure(note, "A.DAT"), 5U);
  EXPECT_EQ(measure(note, "BC.DAT"), 6U);
  EXPECT_EQ(seen, "A.DATBC.DAT");
  EXPECT_EQ(calls, 2);
  const FunctionRef<size_t(std::string_view)> ref(note);
  const FunctionRef<size_t(std::string_view)> copy = ref;  // refers to note, too
  EXPECT_EQ(copy("X"), 1U);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace kvstage
