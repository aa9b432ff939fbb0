// Level names as a user sees them: bytes 0x80 to 0x9F as their code page 437
// glyphs, never as control codes; numbers beyond 999 whole in the field.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

// Code points of UTF-8 text; malformed bytes come out as themselves.
std::vector<uint32_t> codepoints(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    uint32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len && i + k < s.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += static_cast<size_t>(len);
  }
  return out;
}

struct GlyphCase {
  const char* name;   // the level file's name
  const char* shown;  // the name as the grid shows it, UTF-8
};

const GlyphCase kGlyphCases[] = {
    {"caf\x82.dat", "café.dat"},
    {"\x90TAGE.DAT", "ÉTAGE.DAT"},
    {"\x9b"
     "5.DAT",
     "¢5.DAT"},
    {"\x80\x81\x8f\x9f.dat", "ÇüÅƒ.dat"},
    {"\x85\x8a\x8d\x9c.DAT", "àèì£.DAT"},
};

TEST(Names, C1BytesShowAsCodePage437GlyphsAndNeverReachTheTerminal) {
  const Layout l(50);
  std::vector<std::string> names;
  for (const auto& c : kGlyphCases) names.emplace_back(c.name);
  GameDir dir(names);
  const auto order = dir.order();
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  for (size_t k = 0; k < order.size(); ++k) {
    const GlyphCase* c = nullptr;
    for (const auto& g : kGlyphCases) {
      if (order[k] == g.name) c = &g;
    }
    ASSERT_NE(c, nullptr);
    const int width = static_cast<int>(codepoints(c->shown).size());
    EXPECT_EQ(s.text(l.column(static_cast<int>(k)) + 16 - width, l.row(static_cast<int>(k)), width),
              c->shown)
        << s.screendump();
  }
  for (const uint32_t c : codepoints(s.ptybytes())) {
    ASSERT_FALSE(c >= 0x80 && c <= 0x9F) << "C1 control U+" << std::hex << c << " sent";
  }
  s.send(keys::esc);
  ASSERT_TRUE(s.waitexit().has_value());
}

// Where the locale has no UTF-8 the names show a plain stand-in, and still
// no byte from 0x80 to 0x9F leaves.
TEST(Names, WithoutUtf8NoC1ByteReachesTheTerminal) {
  const Layout l(50);
  std::vector<std::string> names;
  for (const auto& c : kGlyphCases) names.emplace_back(c.name);
  GameDir dir(names);
  Options o = selector(dir);
  o.locale = "C";
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  EXPECT_EQ(s.cell(20, 4).text, "│");
  for (const char c : s.ptybytes()) {
    const auto b = static_cast<unsigned char>(c);
    ASSERT_FALSE(b >= 0x80 && b <= 0x9F) << "byte 0x" << std::hex << int{b} << " sent";
  }
  s.send(keys::esc);
  ASSERT_TRUE(s.waitexit().has_value());
}

// More than 999 levels: the field shows the whole number, and a shorter one
// after it leaves no digit behind.
TEST(Names, NumbersAbove999ShowWholeInTheField) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(10012));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  struct Step {
    std::string keys;
    int field;
  };
  const Step steps[] = {{"1", 1},         {"0", 10},        {"0", 100},    {"0", 1000},
                        {"1", 10001},     {"\x7f", 1000},   {"\x7f", 100}, {"5", 1005},
                        {"\x1b[B", 1006}, {"\x1b[A", 1005}, {"\x7f", 100}, {"\x7f", 10},
                        {"\x7f", 1}};
  for (const Step& step : steps) {
    s.send(step.keys);
    ASSERT_TRUE(waitfield(s, l, step.field))
        << "after " << testing::PrintToString(step.keys) << ": " << field(s, l) << "\n"
        << s.screendump();
    EXPECT_EQ(s.row(l.maxbottom).substr(49), fieldfor(step.field));
  }
  leavewithesc(s);
}

// Moving the highlight by one level sends only the cells that changed.
TEST(Names, OneStepOfTheHighlightSendsFewBytes) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(150));
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("7");
  s.send("7");
  ASSERT_TRUE(waitfield(s, l, 77));
  s.settle(Millis{50});
  struct Move {
    std::string_view key;
    int field;
  };
  for (const Move m : {Move{keys::down, 78}, Move{keys::up, 77}, Move{keys::appup, 76}}) {
    s.mark();
    s.send(m.key);
    ASSERT_TRUE(waitfield(s, l, m.field));
    s.settle(Millis{50});
    std::printf("one highlight step to %d: %zu bytes\n", m.field, s.bytessincemark());
    EXPECT_LT(s.bytessincemark(), 200u) << testing::PrintToString(std::string(s.sincemark()));
  }
  s.send(keys::esc);
  ASSERT_TRUE(s.waitexit().has_value());
}

}  // namespace
}  // namespace kvstage::e2e
