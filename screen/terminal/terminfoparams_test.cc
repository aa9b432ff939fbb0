/*
 * Checks fillparameters in three ways: against results written out by hand, against codes it must
 * refuse without touching out, and against tiparm over the descriptions installed on the machine.
 * The last loads one description at a time: setupterm makes it the library's global cur_term,
 * tigetstr reads its codes from there, and del_curterm frees it before the next name. A refusal in
 * that comparison only records the name, and the test fails for it only where the name is one of
 * the listed common terminals.
 */
#include "screen/terminal/terminfoparams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <term.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace kvstage {
namespace {

// For setaf with 12, 12 < 8 pushes 0, so %t skips past the first %e; 12 < 16 pushes 1, so 9 and 12
// - 8 = 4 are written, and the next %e skips to %;, which leaves the final m: 94m.
TEST(FillParameters, FillsTheCommonLanguage) {
  const struct {
    const char* code;
    std::vector<int> numbers;
    const char* filled;
  } cases[] = {
      {"\033[%i%p1%d;%p2%dH", {4, 9}, "\033[5;10H"},
      {"\033[%p1%dd", {0}, "\033[0d"},
      {"\033[%p1%d;%p2%dr", {0, 49}, "\033[0;49r"},
      // xterm-256color's setaf: 8 colours, 16 bright ones, then 256.
      {"\033[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {3}, "\033[33m"},
      {"\033[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {12}, "\033[94m"},
      {"\033[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
       {200},
       "\033[38;5;200m"},
      // A condition inside a branch that is skipped.
      {"%?%p1%t%?%p2%tA%eB%;%eC%;!", {0, 1}, "C!"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;!", {1, 0}, "B!"},
      {"%p1%'0'%+%d", {3}, "51"},
      {"%p1%{10}%/%d;%p1%{10}%m%d", {47}, "4;7"},
      {"%p1%p2%*%d %p1%p2%&%d %p1%p2%|%d %p1%p2%^%d", {6, 3}, "18 2 7 5"},
      {"%p1%p2%=%d%p1%p2%>%d%p1%!%d%p1%~%d", {2, 2}, "100-3"},
      {"%p1%p2%A%d%p1%p2%O%d", {0, 5}, "01"},
      {"%p1%d%%", {100}, "100%"},
      {"\033[%i%i%p1%d;%p2%dr", {0, 9}, "\033[1;10r"},  // the first %i alone counts
      {"%d", {}, "0"},                                  // an empty stack gives 0
  };
  for (const auto& c : cases) {
    // Text already in out shows that the result is appended and does not replace it.
    std::string out = "before:";
    bool filled = false;
    // An initializer_list cannot be made from a vector, so each length is spelt out. A case may
    // have at most two numbers: the default branch reads exactly two and would drop a third.
    switch (c.numbers.size()) {
      // Only an empty list lets a code without %p be run at all; with numbers given it is refused
      // before the first character.
      case 0:
        filled = fillparameters(c.code, {}, out);
        break;
      case 1:
        filled = fillparameters(c.code, {c.numbers[0]}, out);
        break;
      default:
        filled = fillparameters(c.code, {c.numbers[0], c.numbers[1]}, out);
        break;
    }
    EXPECT_TRUE(filled) << c.code;
    EXPECT_EQ(out, std::string("before:") + c.filled) << c.code;
  }
}

// What is not taken here is left to the library, with nothing written.
TEST(FillParameters, LeavesTheRestToTheLibrary) {
  // The refusals come at different points: the code with %i but no %p, and the lone %, are turned
  // down before filling starts, while %c, %x or the zero divisor stop it midway.
  for (const char* code : {"\033Y%p1%' '%+%c", "%p1%02d", "%p1%x", "%p1%Pa%ga%d", "%p1%l%d",
                           "\033[%i%d;%dH", "%p1%{0}%/%d", "%p1%{1", "%p1%q", "%"}) {
    // The first code has already appended its escape and Y when %c stops it, so this text survives
    // alone only if out is cut back to its earlier length.
    std::string out = "kept";
    EXPECT_FALSE(fillparameters(code, {5, 6}, out)) << code;
    EXPECT_EQ(out, "kept") << code;
  }
}

// Every installed description's numbered codes come out as the terminfo
// library's tiparm makes them, wherever they are filled in here; and those of
// the common terminals are.
TEST(FillParameters, AgreesWithTheLibraryOnEveryInstalledDescription) {
  // Stands in for a terminal in setupterm, so the comparison needs none.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  // The same name may be in several directories, but setupterm is given the name alone and would
  // load the same description again.
  std::set<std::string> seen;
  std::set<std::string> leftover;  // descriptions with a code the library fills
  int compared = 0;
  for (const char* dir : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
    // With an error code, a directory that is not there gives an empty walk instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !seen.insert(name).second) continue;
      // Given somewhere to put the status, setupterm returns on failure instead of ending the
      // process.
      int status = 0;
      if (setupterm(name.c_str(), null, &status) != 0) {
        if (cur_term != nullptr) del_curterm(cur_term);  // a hardcopy one is set up all the same
        continue;
      }
      for (const char* cap : {"cup", "csr", "vpa", "hpa", "cud", "cuu", "cuf", "cub", "setaf",
                              "setab", "setf", "setb"}) {
        // A null pointer means the description lacks the code, and -1 that the name is no string
        // capability.
        const char* code = tigetstr(cap);
        if (code == nullptr || code == reinterpret_cast<char*>(-1)) continue;  // NOLINT
        // The pairs lie on both sides of the limits where colour codes change form (7 and 8, 15
        // and 16) and where %i adds a digit (99 becomes 100).
        for (const auto& [a, b] : {std::pair{0, 0},
                                   {1, 2},
                                   {4, 9},
                                   {7, 8},
                                   {8, 15},
                                   {15, 16},
                                   {16, 79},
                                   {49, 80},
                                   {99, 100},
                                   {199, 255},
                                   {255, 299}}) {
          std::string mine;
          if (!fillparameters(code, {a, b}, mine)) {
            leftover.insert(name);
            continue;
          }
          // The result lies in a buffer of the library's that a later call may overwrite, so it is
          // compared at once.
          const char* theirs = tiparm(code, a, b);
          ASSERT_NE(theirs, nullptr) << name << " " << cap;
          EXPECT_EQ(mine, theirs) << name << " " << cap << " " << a << "," << b;
          ++compared;
        }
      }
      del_curterm(cur_term);
    }
  }
  close(null);
  // Keeps the test from passing with little compared: a code filled for all eleven pairs adds 11,
  // so at least 91 such codes are needed.
  EXPECT_GT(compared, 1000);
  for (const char* common :
       {"xterm-256color", "xterm", "tmux-256color", "screen", "screen-256color", "linux", "vt100",
        "rxvt-unicode-256color", "st-256color"}) {
    if (seen.count(common) == 0) continue;
    EXPECT_EQ(leftover.count(common), 0U) << common << " is left to the library";
  }
}

}  // namespace
}  // namespace kvstage
