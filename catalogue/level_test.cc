#include "catalogue/level.h"

#include <gtest/gtest.h>

#include <string>

namespace kvstage {
namespace {

// ---- Which names are level names ---------------------------------------

struct NameCase {
  std::string name;
  bool level;
};

class IsLevelName : public ::testing::TestWithParam<NameCase> {};

TEST_P(IsLevelName, TellsALevelNameFromAnyOtherName) {
  EXPECT_EQ(islevelname(GetParam().name), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(
    Names, IsLevelName,
    ::testing::Values(
        NameCase{"A.DAT", true}, NameCase{"a.dat", true}, NameCase{"B.Dat", true},
        NameCase{"c.dAT", true}, NameCase{"ABCDEFGH.DAT", true}, NameCase{"ABCDEFGHI.DAT", false},
        NameCase{"A.B.DAT", true}, NameCase{"!A.DAT", true}, NameCase{"\x82.DAT", true},
        NameCase{"\x90\xFF.DAT", true}, NameCase{"\x80\x9F.DAT", true}, NameCase{".DAT", false},
        NameCase{".H.DAT", false}, NameCase{"DAT", false}, NameCase{"A.DA", false},
        NameCase{"A.DATA", false}, NameCase{"ADAT", false}, NameCase{"A.DAT.BAK", false},
        NameCase{"A.DAT~", false}, NameCase{"A B.DAT", false}, NameCase{"A\tB.DAT", false},
        NameCase{"A\nB.DAT", false}, NameCase{"A\x01.DAT", false}, NameCase{"A\x1A.DAT", false},
        NameCase{"A\x7F.DAT", false}, NameCase{"A\r.DAT", false}, NameCase{"", false}),
    [](const auto& p) { return "name" + std::to_string(p.index); });

// Any name that ends in ".dat" in any letter case is a dat name, whether or
// not it can be a level's name.
TEST(IsDatName, MatchesDotDatInAnyLetterCase) {
  for (const char* name : {"A.DAT", "a.dat", "ABCDEFGHI.DAT", "A B.DAT", "A\x01.DAT", "x.dAt",
                           ".H.DAT", "A.B.DAT", "\x82.DAT"}) {
    EXPECT_TRUE(isdatname(name)) << name;
  }
  for (const char* name : {"", "DAT", "A.DATA", "A.DAT.BAK", "A_DAT"}) {
    EXPECT_FALSE(isdatname(name)) << name;
  }
}

}  // namespace
}  // namespace kvstage
