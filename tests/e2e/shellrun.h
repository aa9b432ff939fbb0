// kvstage started from a shell, as a user starts it: the shell takes
// `stty -g` of the terminal just before and just after the run and then
// writes a marker on the terminal, so a test sees what the user's shell
// meets once the program has ended.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kvstage::e2e {

// Written after the run in the pen and character set the program left: a
// bold, coloured or line-drawing "qx" shows a terminal not given back.
inline constexpr char kAfterMarker[] = "after:qx:";

// setup: shell commands run just before kvstage, in the same shell (limits
// set with ulimit, say).
inline Options shellrun(const GameDir& dir, const std::string& term = "xterm-256color",
                        const std::string& setup = "") {
  Options o;
  o.program = "/bin/sh";
  // A trap, not an ignore: Ctrl-C and Ctrl-\ reach the program, whose exit
  // status the shell then reports, instead of ending the shell.
  o.args = {"-c",
            "trap : INT QUIT\n"
            "stty -g > .stty-before\n" +
                setup +
                "\n"
                "\"$1\"; s=$?\n"
                "stty -g > .stty-after\n"
                "printf '%s%d' 'after:qx:' \"$s\" > /dev/tty\n"
                "exit $s\n",
            "sh", KVSTAGE_BINARY};
  o.cwd = dir.path();
  o.term = term;
  return o;
}

// An interactive shell on the terminal (its program and arguments in `shell`),
// in dir, with the prompt "prompt$ "; its prompt and echo, which it writes on
// standard error, go to the terminal too.
inline Options interactiveshell(const GameDir& dir, const std::vector<std::string>& shell) {
  Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "exec \"$0\" \"$@\" 2>&1"};
  o.args.insert(o.args.end(), shell.begin(), shell.end());
  o.output = Output::pty;
  o.cwd = dir.path();
  o.env = {{"PS1", "prompt$ "}};
  return o;
}

// Starts kvstage from the interactive shell's first prompt.
inline void startfromprompt(Session& s) {
  ASSERT_TRUE(s.waitfortext(1, "prompt$")) << s.screendump();
  s.send(std::string(KVSTAGE_BINARY) + "\r");
}

// The only child of process pid, waited for; 0 when none came.
inline pid_t childof(Session& s, pid_t pid) {
  pid_t child = 0;
  const std::string children =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  s.waitfor([&] {
    std::ifstream in(children);
    return static_cast<bool>(in >> child);
  });
  return child;
}

// The process id of kvstage, the shell's only child.
inline pid_t kvstagepid(Session& s) { return childof(s, s.pid()); }

// Checks that the shell met the terminal as it left it before the run.
inline void expectgivenback(Session& s, const GameDir& dir) {
  ASSERT_TRUE(s.waitfor([&] {
    return s.row(s.cursor().second).find(kAfterMarker) != std::string::npos;
  })) << s.screendump();
  const std::string before = dir.read(".stty-before");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(dir.read(".stty-after"), before) << "stty -g after the run differs from before it";
  EXPECT_FALSE(s.altscreen()) << "the alternate screen is still in use";
  EXPECT_TRUE(s.cursorvisible()) << "the cursor is still hidden";
  const auto [col, row] = s.cursor();
  const int at = static_cast<int>(s.row(row).find(kAfterMarker)) + 1;
  for (int x = at; x < col; ++x) {
    const Cell c = s.cell(x, row);
    EXPECT_TRUE(c.defaultfg && c.defaultbg && !c.bold && !c.reverse)
        << "the pen is not the normal one at column " << x << ": " << s.row(row);
  }
  EXPECT_EQ(s.text(at + 6, row, 2), "qx") << "the line-drawing set is still selected";
}

}  // namespace kvstage::e2e
