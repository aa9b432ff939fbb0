// What the end-to-end tests of the selector share: how it is started and
// where the selector screen puts things for a terminal height.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"

namespace kvstage::e2e {

// Palette indices of the PC colours on a 16-colour terminal.
constexpr int kRed = 1;          // PC 4
constexpr int kCyan = 6;         // PC 3
constexpr int kMagenta = 5;      // PC 5
constexpr int kLightRed = 9;     // PC 12
constexpr int kLightGreen = 10;  // PC 10
constexpr int kYellow = 11;      // PC 14
constexpr int kLightGrey = 7;    // PC 7
constexpr int kBlack = 0;        // PC 0, the background

// The key help's last line, on the screen's last row.
constexpr std::string_view kLastHelpLine =
    "Enter: Play the highlighted level.  Esc: Leave without playing.";

// Every cell of the terminal stands on the PC's black background.
inline void expectblackbackground(const Session& s) {
  for (int row = 1; row <= s.rows(); ++row) {
    for (int x = 1; x <= s.cols(); ++x) {
      const Cell c = s.cell(x, row);
      ASSERT_TRUE(!c.defaultbg && c.bgindex == kBlack)
          << "background at (" << x << ", " << row << "): " << c.bgindex;
    }
  }
}

inline Options selector(const GameDir& dir, int rows = 50, int cols = 80) {
  Options o;
  o.program = KVSTAGE_BINARY;
  o.cwd = dir.path();
  o.rows = rows;
  o.cols = cols;
  return o;
}

// The selector screen's geometry on a terminal of `rows` rows and `cols`
// columns: it takes every row, and as many 20-column grid columns as the
// width holds, four at least.
struct Layout {
  explicit Layout(int rows, int cols = 80)
      : height(rows),
        maxbottom(height - 5),
        percolumn(maxbottom - 5),
        columns(std::max(4, cols / 20)),
        capacity(percolumn * columns) {}
  // Screen column and row of grid entry k, counted from 0.
  int column(int k) const { return k / percolumn * 20 + 1; }
  int row(int k) const { return 4 + k % percolumn; }
  // Where level num's entry stands on its page.
  std::pair<int, int> place(int num) const {
    const int k = (num - 1) % capacity;
    return {column(k), row(k)};
  }

  int height;
  int maxbottom;
  int percolumn;
  int columns;  // of the grid
  int capacity;
};

// A grid entry as drawn: number, name right-aligned, mark.
inline std::string entry(int num, const std::string& name, char mark = ' ') {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%3d %12s %c", num, name.c_str(), mark);
  return buf;
}

// The selected-level field with what follows it, blanks at the end dropped.
inline std::string field(const Session& s, const Layout& l) {
  std::string f = s.text(50, l.maxbottom, 31);
  f.erase(f.find_last_not_of(' ') + 1);
  return f;
}

inline std::string fieldfor(int num) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Selected Level: %3d", num);
  return buf;
}

// Where the cursor stands once the screen shows level num selected: hidden on
// its entry, or visible after the field with none.
inline std::pair<int, int> cursorfor(const Layout& l, int num) {
  return num == 0 ? std::pair{69, l.maxbottom} : l.place(num);
}

// The page line: row 3 from column 50, blanks at the end dropped.
inline std::string pageline(const Session& s) {
  std::string line = s.text(50, 3, 31);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// The page line's text for levels first to last of count.
inline std::string levels(int first, int last, int count) {
  return "Levels " + std::to_string(first) + "-" + std::to_string(last) + " of " +
         std::to_string(count);
}

// The field shows `num` and the cursor stands where it goes last: the screen
// is drawn.
inline bool waitfield(Session& s, const Layout& l, int num) {
  const std::string want = fieldfor(num);
  const std::pair<int, int> cursor = cursorfor(l, num);
  return s.waitfor([&] {
    return field(s, l) == want && s.cursor() == cursor && s.cursorvisible() == (num == 0);
  });
}

// The first drawing is complete: the key help's last line, then the cursor
// back after the field.
inline bool waitready(Session& s, const Layout& l) {
  const std::pair<int, int> cursor{69, l.maxbottom};
  return s.waitfor([&] {
    return s.row(l.height) == kLastHelpLine && s.cursor() == cursor && field(s, l) == fieldfor(0);
  });
}

// Esc ends the run with the closing status.
inline void leavewithesc(Session& s) {
  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(status->code, 147);
}

// The stage mark file with level 2, in the directory's order, marked.
inline std::string marksoftworun(const GameDir& dir) {
  std::string expected;
  int num = 0;
  for (const auto& name : dir.order()) {
    expected += std::string(1, ++num == 2 ? '\1' : '\0') + name + "\r\n";
  }
  return expected + "!";
}

// Selects level 2 and marks it, as the user sees it on 50 rows.
inline void marklevel2(Session& s) {
  ASSERT_TRUE(s.waitfortext(45, "Selected Level:   0")) << s.screendump();
  s.send("2R");
  ASSERT_TRUE(s.waitfor([&] { return s.text(18, 5, 1) == "R"; })) << s.screendump();
}

// The mark beside level num's entry on the first page: "R" or a blank.
inline std::string markof(const Session& s, const Layout& l, int num) {
  return s.cell(l.column(num - 1) + 17, l.row(num - 1)).text;
}

// Selects level num by typing it, then presses R and waits for its mark to
// change.
inline void togglemark(Session& s, const Layout& l, int num) {
  s.send(std::string(3, '\x7f'));
  s.send(std::to_string(num));
  ASSERT_TRUE(waitfield(s, l, num)) << s.screendump();
  const std::string before = markof(s, l, num);
  s.send("R");
  ASSERT_TRUE(s.waitfor([&] { return markof(s, l, num) != before; })) << s.screendump();
}

// Writes content to name in dir as a program only its owner may run.
inline void addprogram(const GameDir& dir, const std::string& name, std::string_view content) {
  dir.add(name, content);
  std::filesystem::permissions(std::filesystem::path(dir.path()) / name,
                               std::filesystem::perms::owner_all);
}

// Puts the stand-in game, which writes down how it was started, in dir as
// krivolan.exe.
inline void placegame(const GameDir& dir) {
  std::filesystem::copy_file(KV_HANDOFF_STANDIN, std::filesystem::path(dir.path()) / "krivolan.exe",
                             std::filesystem::copy_options::overwrite_existing);
}

// The arguments the stand-in game was started with; none when it was not.
inline std::vector<std::string> gamearguments(const GameDir& dir) {
  std::vector<std::string> args;
  std::istringstream in(dir.read("handoff.record"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("arg=")) args.push_back(line.substr(4));
  }
  return args;
}

// A user other than root that a test runs programs as, through setpriv;
// none where the tests do not run as root or setpriv is missing.
struct OtherUser {
  uid_t uid;
  gid_t gid;
};
inline std::optional<OtherUser> otheruser(const char* name) {
  const passwd* user = getpwnam(name);
  if (geteuid() != 0 || user == nullptr || access("/usr/bin/setpriv", X_OK) != 0) return {};
  return OtherUser{user->pw_uid, user->pw_gid};
}

// The command line args run as user.
inline std::vector<std::string> commandas(const OtherUser& user, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                             "--regid=" + std::to_string(user.gid), "--clear-groups"});
  return args;
}
// The program of o run as user.
inline Options asuser(const OtherUser& user, Options o) {
  std::vector<std::string> args = commandas(user, {o.program});
  o.program = args.front();
  args.erase(args.begin());
  o.args.insert(o.args.begin(), args.begin(), args.end());
  return o;
}

// The find line shows text (ASCII) and the cursor waits after it.
inline bool waitfind(Session& s, std::string_view text) {
  const std::string want = "Find: " + std::string(text);
  const std::pair<int, int> cursor{static_cast<int>(want.size()) + 1, 3};
  return s.waitfor([&] {
    return s.text(1, 3, 48) == want + std::string(48 - want.size(), ' ') && s.cursor() == cursor &&
           s.cursorvisible();
  });
}

}  // namespace kvstage::e2e
