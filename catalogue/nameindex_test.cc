#include "catalogue/nameindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/levels.h"

namespace kvstage {
namespace {

using test::samename;

// Every level each name matches once folded, and whether exactly: the
// index's answer and the answer of a walk over the whole list.
using Found = std::vector<std::pair<int, bool>>;

Found indexed(const LevelIndex& index, std::string_view name) {
  Found found;
  index.eachfolded(name, [&](const level& rec, bool exact) { found.emplace_back(rec.num, exact); });
  std::sort(found.begin(), found.end());
  return found;
}

Found walked(const LevelList& l, std::string_view name) {
  Found found;
  if (name.empty() || name.size() > kNameMax) return found;
  const std::string asked(name);
  for (const level& rec : l) {
    if (samename(rec.name, asked.c_str())) found.emplace_back(rec.num, asked == rec.name);
  }
  return found;
}

TEST(LevelIndex, FindsEveryLevelThatMatchesFoldedAndSaysWhichExactly) {
  const LevelList twins = test::makelist({{"LEVEL1.DAT", 0},
                                          {"level1.dat", 0},
                                          {"Level1.Dat", 0},
                                          {"ABCDEFGH.DAT", 0},
                                          {"\x8e.DAT", 0},
                                          {"A", 0}});
  const LevelIndex index(twins);
  ASSERT_TRUE(index.ok());
  const struct {
    const char* asked;
    Found found;
  } cases[] = {
      {"LEVEL1.DAT", {{1, true}, {2, false}, {3, false}}},
      {"leVEL1.daT", {{1, false}, {2, false}, {3, false}}},
      {"abcdefgh.dat", {{4, false}}},
      {"ABCDEFGH.DAX", {}},
      {"ABCDEFGH.DA", {}},
      {"\x8e.dat", {{5, false}}},
      {"\xae.DAT", {}},  // 0x8E folds to nothing else
      {"a", {{6, false}}},
      {"", {}},
      {"LEVEL1.DAT.XYZ", {}},  // longer than any level name
  };
  for (const auto& c : cases) EXPECT_EQ(indexed(index, c.asked), c.found) << c.asked;
  const LevelList none;
  EXPECT_TRUE(LevelIndex(none).ok());
  EXPECT_EQ(indexed(LevelIndex(none), "A"), Found{});
}

// At the size of the largest list, with names alike but for a byte or the
// case of one, the index answers as the walk does.
TEST(LevelIndex, AgreesWithAWalkOfTheListAtScale) {
  std::mt19937 random(33);
  const std::string alphabet = "aAbB01._~\x80\xff";
  std::vector<std::string> names;
  LevelList l;
  for (int n = 0; n < kMaxLevels; ++n) {
    std::string name(1 + random() % kNameMax, 'x');
    for (char& c : name) c = alphabet[random() % alphabet.size()];
    names.push_back(name);
    l.append(name, 0);
  }
  const LevelIndex index(l);
  ASSERT_TRUE(index.ok());
  for (size_t i = 0; i < names.size(); i += 331) {
    std::string asked = names[i];
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(indexed(index, asked), walked(l, asked)) << asked;
      asked[random() % asked.size()] ^= 0x20;  // another case, or another byte
    }
  }
}

}  // namespace
}  // namespace kvstage
