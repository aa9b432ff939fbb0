#include "system/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace kvstage {
namespace {

// A name is matched whole, up to its '='; the first entry of a name counts.
TEST(Environment, FindsAVariableByItsWholeName) {
  const Environment env({"HOMEDIR=/x", "HOME=/home/a", "EMPTY=", "HOME=/home/b", "NOEQUALS"});
  const struct {
    const char* name;
    const char* value;  // null: unset
  } cases[] = {
      {"HOME", "/home/a"}, {"HOMEDIR", "/x"},     {"HOM", nullptr},
      {"EMPTY", ""},       {"NOEQUALS", nullptr}, {"PATH", nullptr},
  };
  for (const auto& c : cases) {
    const char* found = env.find(c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
      EXPECT_EQ(env.value(c.name), "") << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_STREQ(found, c.value) << c.name;
      EXPECT_EQ(env.value(c.name), c.value) << c.name;
    }
  }
}

// Taken once: a change to the process's environment afterwards is not seen.
TEST(Environment, IsTheProcesssAsItWasWhenTaken) {
  ASSERT_EQ(::setenv("KVSTAGE_ENV_TEST", "before", 1), 0);
  const Environment env = Environment::ofprocess();
  ASSERT_EQ(::setenv("KVSTAGE_ENV_TEST", "after", 1), 0);
  EXPECT_STREQ(env.find("KVSTAGE_ENV_TEST"), "before");
  ::unsetenv("KVSTAGE_ENV_TEST");
}

}  // namespace
}  // namespace kvstage
