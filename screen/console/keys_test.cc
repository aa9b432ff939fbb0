/*
 * Pins down key codes for sample characters and checks the promises of altkey over all byte
 * values.
 */
#include "screen/console/keys.h"

#include <gtest/gtest.h>

namespace kvstage {
namespace {

TEST(KeysTest, CharactersCarryTheScanCodeOfTheirKey) {
  // 3 is Ctrl-C and takes the scan code of c; 0x82 is on no key, so its high byte stays 0.
  const struct {
    uint8_t c;
    uint16_t key;
  } cases[] = {
      {'1', 0x0231}, {'0', 0x0B30}, {'r', 0x1372},      {'R', 0x1352},         {'?', 0x353F},
      {'/', 0x352F}, {' ', 0x3920}, {8, kKeyBackspace}, {0x7F, kKeyBackspace}, {13, kKeyEnter},
      {27, kKeyEsc}, {3, 0x2E03},   {0x82, 0x0082},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(charkey(c.c), c.key) << "character " << int{c.c};
  }
}

TEST(KeysTest, AltCombinationsHaveNoCharacterAndAreNeverArrowsOrEsc) {
  EXPECT_EQ(altkey('x'), 0x2D00);
  for (int c = 0; c < 256; ++c) {
    const uint16_t key = altkey(static_cast<uint8_t>(c));
    EXPECT_EQ(key & 0xFF, 0) << c;
    EXPECT_NE(key, kKeyUp) << c;
    EXPECT_NE(key, kKeyDown) << c;
    EXPECT_NE(key, kKeyEsc) << c;
  }
}

}  // namespace
}  // namespace kvstage
