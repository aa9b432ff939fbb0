#include "screen/terminal/sequencekeys.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kvstage {
namespace {

struct ParamsCase {
  const char* text;
  std::vector<std::vector<int>> fields;
};

// Fields split by ';' and sub-fields by ':', a missing number as -1, and a
// number longer than any terminal sends kept large but in range.
TEST(SequenceParams, SplitsFieldsAndSubFields) {
  const ParamsCase cases[] = {
      {"", {{-1}}},
      {"5", {{5}}},
      {"1;5", {{1}, {5}}},
      {";7", {{-1}, {7}}},
      {"97;5:3", {{97}, {5, 3}}},
      {"1::2;", {{1, -1, 2}, {-1}}},
      {"0", {{0}}},
      {"12345678901234", {{1000000004}}},
  };
  for (const ParamsCase& c : cases) {
    EXPECT_EQ(SequenceParams(c.text).fields, c.fields) << '"' << c.text << '"';
  }
}

TEST(SequenceParams, GivesTheDefaultForAMissingNumber) {
  const SequenceParams p("1;;3:");
  EXPECT_EQ(p.get(0), 1);
  EXPECT_EQ(p.get(1), -1);
  EXPECT_EQ(p.get(1, 0, 9), 9);
  EXPECT_EQ(p.get(2, 0, 9), 3);
  EXPECT_EQ(p.get(2, 1, 9), 9);
  EXPECT_EQ(p.get(2, 2, 9), 9);
  EXPECT_EQ(p.get(3, 0, 9), 9);
}

// Ctrl and a key as xterm types it, stated for every byte: the ASCII
// control characters for @ A-Z [ \ ] ^ _ and for the lower-case letters, the
// digit row's stand-ins (2 as @, 3 to 7 as [ \ ] ^ _, 8 as ?), space as @,
// ~ as ^, / as _ and ? as DEL; every other key unchanged.
TEST(CtrlByte, MapsKeysAsTerminalsDo) {
  std::map<int, int> typed;
  for (int c = '@'; c <= '_'; ++c) typed[c] = c - '@';
  for (int c = 'a'; c <= 'z'; ++c) typed[c] = c - 'a' + 1;
  const std::string digits = "234567";
  const std::string standins = "@[\\]^_";
  for (size_t i = 0; i < digits.size(); ++i) typed[digits[i]] = typed.at(standins[i]);
  typed['8'] = typed['?'] = 127;
  typed[' '] = 0;
  typed['~'] = 30;
  typed['/'] = 31;
  for (int key = 0; key < 256; ++key) {
    const auto it = typed.find(key);
    const int want = it == typed.end() ? key : it->second;
    EXPECT_EQ(ctrlbyte(static_cast<uint8_t>(key)), want) << key;
  }
}

}  // namespace
}  // namespace kvstage
