// Every level file drawn as it is: UTF-8 names as their characters, the dat
// files the list leaves out counted on row 3, and numbers of any width
// within their entries, the separators whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

// The entry of the level named `name`: where it stands in the directory's
// order, from 0.
int indexof(const GameDir& dir, const std::string& name) {
  const auto order = dir.order();
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k] == name) return static_cast<int>(k);
  }
  return -1;
}

TEST(EveryLevel, Utf8NamesShowAsTheirCharactersRightAligned) {
  const Layout l(50);
  const std::string cafe = "CAF\xC3\x89.DAT";                        // 8 columns
  const std::string small = "\xC3\xA9.dat";                          // 5 columns
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.d";  // 8 columns, 11 bytes
  GameDir dir({cafe, small, "PLAIN.DAT"});
  dir.add(cjk + "at");                                      // 13 bytes: no level name
  const std::string cjk2 = "\xE6\x97\xA5\xE6\x9C\xAC.dat";  // 10 bytes, 8 columns
  dir.add(cjk2);
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  const struct {
    std::string name;
    int columns;
    std::vector<std::string> cells;  // as the terminal shows them, from the name's first column
  } cases[] = {
      {cafe, 8, {"C", "A", "F", "\xC3\x89", ".", "D", "A", "T"}},
      {small, 5, {"\xC3\xA9", ".", "d", "a", "t"}},
      {cjk2, 8, {"\xE6\x97\xA5", "", "\xE6\x9C\xAC", "", ".", "d", "a", "t"}},
  };
  for (const auto& c : cases) {
    const int k = indexof(dir, c.name);
    ASSERT_GE(k, 0);
    const int x = l.column(k);
    const int y = l.row(k);
    const int start = x + 16 - c.columns;
    EXPECT_EQ(s.text(x, y, 4), entry(k + 1, "").substr(0, 4)) << s.screendump();
    EXPECT_EQ(s.text(x + 4, y, start - x - 4), std::string(start - x - 4, ' ')) << c.name;
    for (int i = 0; i < c.columns; ++i) {
      const std::string shown = s.cell(start + i, y).text;
      if (c.cells[static_cast<size_t>(i)].empty()) continue;  // a wide character's right half
      EXPECT_EQ(shown, c.cells[static_cast<size_t>(i)]) << c.name << " column " << i;
    }
    EXPECT_EQ(s.text(x + 16, y, 3), "   ") << c.name;
    EXPECT_EQ(s.cell(x + 19, y).text, "│") << c.name;
  }
  // The name of 13 bytes is not listed, and is told.
  EXPECT_EQ(s.row(3), "Not listed: 1 *.dat file (see man kvstage)") << s.screendump();
  EXPECT_EQ(s.cell(1, 3).fgindex, kLightGrey);
  // Typed and browsed to, a UTF-8 name is in the bar like any other.
  const int k = indexof(dir, cjk2);
  s.send(std::to_string(k + 1));
  ASSERT_TRUE(waitfield(s, l, k + 1)) << s.screendump();
  for (int x = l.column(k); x < l.column(k) + 19; ++x) {
    // libvterm keeps a wide character's right half in the look it had.
    if (x == l.column(k) + 9 || x == l.column(k) + 11) continue;
    EXPECT_TRUE(s.cell(x, l.row(k)).reverse) << x;
  }
  leavewithesc(s);
}

// Where the names are no UTF-8, or the locale is not, the bytes are code page
// 437 glyphs as ever.
TEST(EveryLevel, WithoutUtf8TheBytesAreGlyphs) {
  const Layout l(50);
  GameDir dir({"CAF\xC3\x89.DAT"});
  Options o = selector(dir);
  o.locale = "C";
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  EXPECT_EQ(s.text(1, 4, 18), "  1    CAF\u251Ce.DAT  ")
      << "0xC3 from the line-drawing set, an ASCII stand-in for 0x89";
  leavewithesc(s);
}

TEST(EveryLevel, DatFilesLeftOutAreCountedOnRow3) {
  const Layout l(50);
  const struct {
    std::vector<std::string> names;
    std::string row3;
    std::string row4;  // the first grid row's text, "" for the entries
  } cases[] = {
      {{"ONE.DAT", "LONGER NAME.DAT", "WAY_TOO_LONG_NAME.dat", "TAB\tNAME.DAT"},
       "Not listed: 3 *.dat files (see man kvstage)",
       ""},
      {{"A LEVEL.DAT", "ANOTHER LEVEL.DAT", "LONGLONGNAME.DAT"},
       "Not listed: 3 *.dat files (see man kvstage)",
       "No level files kvstage can list in this directory."},
      {{".HIDDEN LEVEL.DAT", "NOTES FOR ME.TXT"}, "", "No level files (*.dat) in this directory."},
  };
  for (const auto& c : cases) {
    GameDir dir(c.names);
    Session s(selector(dir));
    ASSERT_TRUE(waitready(s, l)) << s.screendump();
    EXPECT_EQ(s.row(3), c.row3) << s.screendump();
    if (!c.row4.empty()) {
      EXPECT_EQ(s.text(1, 4, static_cast<int>(c.row4.size())), c.row4) << s.screendump();
    } else {
      EXPECT_EQ(s.text(1, 4, 18), entry(1, "ONE.DAT"));
    }
    leavewithesc(s);
  }
}

// With 10,050 levels the numbers take five digits: every entry keeps its
// whole name and its mark within its columns, and no page breaks a separator,
// going there and coming back.
TEST(EveryLevel, FiveDigitNumbersKeepTheSeparatorsWhole) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(10050));
  dir.add("kvstage.stg", std::string(1, '\1') + "L10001.DAT\r\n!");
  const auto names = dir.order();
  Session s(selector(dir));
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  const auto separatorswhole = [&] {
    for (const int col : {20, 40, 60}) {
      for (int r = 4; r <= l.maxbottom - 2; ++r) {
        if (s.cell(col, r).text != "│" || s.cell(col, r).fgindex != kYellow) return false;
      }
    }
    return true;
  };
  const int first = (10001 - 1) / l.capacity * l.capacity + 1;  // of 10001's page
  const struct {
    std::string keys;
    int num;
  } steps[] = {{"10001", 10001}, {"\x1b[B", 10002}, {"\x1b[A\x1b[A", 10000},
               {"\x0c", 10000},  {"\x1b[H", 1},     {"\x1b[F", 10050},
               {"\x1b[H", 1}};
  for (const auto& step : steps) {
    s.send(step.keys);
    ASSERT_TRUE(waitfield(s, l, step.num)) << s.screendump();
    EXPECT_TRUE(separatorswhole()) << "after " << testing::PrintToString(step.keys) << "\n"
                                   << s.screendump();
  }
  // Back on the page of 10001: its entries as drawn, the names whole.
  s.send(keys::backspace);
  ASSERT_TRUE(waitfield(s, l, 0)) << s.screendump();
  s.send("10001");
  ASSERT_TRUE(waitfield(s, l, 10001)) << s.screendump();
  for (const int num : {first, 10000, 10001, 10050}) {
    const auto [x, y] = l.place(num);
    const std::string& name = names[static_cast<size_t>(num - 1)];
    std::string want = std::to_string(num);
    want.append(16 - want.size() - name.size(), ' ');
    want += name;
    want += name == "L10001.DAT" ? " R " : "   ";
    EXPECT_EQ(s.text(x, y, 19), want.substr(0, 19)) << num << "\n" << s.screendump();
  }
  EXPECT_TRUE(separatorswhole()) << s.screendump();
  leavewithesc(s);
}

}  // namespace
}  // namespace kvstage::e2e
