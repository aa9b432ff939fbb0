// The real launcher, run in a child process inside a temporary game directory.

#include "process/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "process/dispositions.h"

namespace kvstage {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  // A file that cannot be opened reads as empty, so a test that compares two files must make sure
  // that the expected one is not empty.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writefile(const fs::path& path, const std::string& text, fs::perms perms) {
  // The temporary stream closes at the end of this statement. That has to happen before the file
  // is run, because Linux refuses to execute a file that is open for writing.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Setting the mode outright keeps the umask out of it. Without an execute bit, execve refuses a
// file with EACCES, even for root.
constexpr fs::perms kExecutable = fs::perms::owner_all;
constexpr fs::perms kPlain = fs::perms::owner_read | fs::perms::owner_write;

// A stand-in game: a shell script that writes down its arguments and the
// environment it was started with, then exits with 42.
constexpr char kRecorder[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > args\n"
    "cat /proc/$$/environ > environ\n"
    "exit 42\n";
// The shell clears the signal mask as it starts, so the signal state is
// reported by grep, on its standard output.
constexpr char kSignalReporter[] =
    "#!/usr/bin/env -S grep -hE ^Sig(Blk|Ign): -- /proc/self/status\n";

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/kvlaunchXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs body in a child process inside the game directory; body returns the
  // child's exit status when the launch did not replace it.
  int inchild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(90);
      // _exit leaves out the exit handlers and buffered output inherited from the test runner,
      // which would otherwise be run or written twice.
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a child that a signal ended, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;

 public:
  static int launch(ExecLauncher& launcher) {
    char program[] = "krivolan.exe";
    char dat[] = "-dat";
    char name[] = "CAVE1.DAT";
    char* const argv[] = {program, dat, name, nullptr};
    const Failure failed = launcher.replace(program, argv);
    return 100 + failed.error;  // errno values are small
  }
};

// The signal state a shell reports, read in this process for comparison.
std::string ownsignals() {
  // Picks the same two lines as kSignalReporter does, in the same order, so that the two outputs
  // can be compared byte for byte.
  const std::string status = slurp("/proc/self/status");
  std::string lines;
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) lines += line + "\n";
  }
  return lines;
}

// In the child: sets up the state the game is to get (SIGUSR2 ignored, SIGTERM
// blocked, one variable set), writes it down, makes the launcher, then changes
// all of it as a terminal library and signal handlers may, and launches.
int launchafterchanges() {
  signal(SIGUSR2, SIG_IGN);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  // Before it was known to the table, which takes it as it finds it.
  setenv("KV_LAUNCH_TEST", "before", 1);
  writefile("expected-signals", ownsignals(), kPlain);
  std::string env;
  for (char** e = environ; *e != nullptr; ++e) env += std::string(*e) + '\0';
  writefile("expected-environ", env, kPlain);

  ExecLauncher launcher;
  setenv("LINES", "99", 1);
  setenv("KV_LAUNCH_TEST", "after", 1);
  unsetenv("HOME");
  // Through the one table the program changes dispositions and the mask by.
  setdisposition(SIGUSR2, kDefault);
  setdisposition(SIGINT, kIgnore);
  setdisposition(SIGHUP, Disposition{SIG_DFL, [](int, siginfo_t*, void*) {}});
  setmask(SIG_UNBLOCK, term);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  setmask(SIG_BLOCK, usr1);
  return LauncherTest::launch(launcher);
}

TEST_F(LauncherTest, GivesTheGameItsArgumentsAndTheEnvironmentAsItWasAtTheStart) {
  writefile(dir_ / "krivolan.exe", kRecorder, kExecutable);
  // 42 can come only from the script itself; a failed launch would give 100 or more.
  EXPECT_EQ(inchild(launchafterchanges), 42) << "the stand-in game did not run";
  EXPECT_EQ(slurp(dir_ / "args"), "-dat\nCAVE1.DAT\n");
  EXPECT_EQ(slurp(dir_ / "environ"), slurp(dir_ / "expected-environ"));
}

TEST_F(LauncherTest, GivesTheGameTheSignalStateAsItWasAtTheStart) {
  writefile(dir_ / "krivolan.exe", kSignalReporter, kExecutable);
  inchild([] {
    // The reporter writes to standard output, and that descriptor stays open across the exec, so
    // it is pointed at a file first.
    if (freopen("signals", "w", stdout) == nullptr ||
        freopen("/dev/null", "w", stderr) == nullptr) {
      return 91;
    }
    return launchafterchanges();
  });
  const std::string expected = slurp(dir_ / "expected-signals");
  // Two missing files would both read as empty and compare equal.
  ASSERT_NE(expected, "");
  EXPECT_EQ(slurp(dir_ / "signals"), expected);
}

TEST_F(LauncherTest, AFailedLaunchGivesTheSystemsReason) {
  struct Case {
    const char* what;
    const char* content;  // null: no krivolan.exe in the game directory
    fs::perms perms;
    int error;
  };
  // The last content begins like an ELF file but is none, so execve gives ENOEXEC. The string is
  // in two parts because "E" is a hex digit and would be taken into the \x7f escape.
  const Case cases[] = {
      {"no file", nullptr, kPlain, ENOENT},
      {"not executable", kRecorder, kPlain, EACCES},
      {"not a program",
       "\x7f"
       "ELF garbage",
       kExecutable, ENOEXEC},
  };
  for (const Case& c : cases) {
    // The first case needs the file absent, and the others must not find the one before.
    fs::remove(dir_ / "krivolan.exe");
    if (c.content != nullptr) writefile(dir_ / "krivolan.exe", c.content, c.perms);
    const int status = inchild([] {
      ExecLauncher launcher;
      return launch(launcher);
    });
    EXPECT_EQ(status, 100 + c.error) << c.what;
  }
}

TEST_F(LauncherTest, NeverLooksThroughPath) {
  const fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  // The program is there and can run, but only in the directory that PATH names. ENOENT therefore
  // shows that replace did not search.
  writefile(bin / "krivolan.exe", kRecorder, kExecutable);
  const int status = inchild([&] {
    setenv("PATH", bin.c_str(), 1);
    ExecLauncher launcher;
    return launch(launcher);
  });
  EXPECT_EQ(status, 100 + ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(LauncherTest, TheEmulatorIsNamedByTheEnvironmentAsGiven) {
  struct Case {
    const char* value;  // null: unset
    std::string emulator;
  };
  // Unset and empty look the same to the caller. A value with spaces comes back whole, not split
  // into words.
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"dosbox-x", "dosbox-x"},
      {"/opt/dos box/bin/dosbox -c X", "/opt/dos box/bin/dosbox -c X"},
  };
  for (const Case& c : cases) {
    const int status = inchild([&] {
      if (c.value != nullptr) setenv("KVSTAGE_DOSBOX", c.value, 1);
      const ExecLauncher launcher;
      // Comes after the launcher is made, so variable must not see it.
      setenv("KVSTAGE_DOSBOX", "changed later", 1);
      return launcher.variable("KVSTAGE_DOSBOX") == c.emulator ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << (c.value != nullptr ? c.value : "unset");
  }
}

// In the child: launches `name` through the search with PATH as given (null:
// unset) when the launcher is made; writes down the failure in "failure".
int searchfor(const char* name, const char* path) {
  if (path != nullptr) {
    setenv("PATH", path, 1);
  } else {
    unsetenv("PATH");
  }
  ExecLauncher launcher;
  setenv("PATH", "/nowhere", 1);
  std::string program = name;
  char dashc[] = "-c";
  char command[] = "MOUNT C .";
  char* const argv[] = {program.data(), dashc, command, nullptr};
  const Failure failure = launcher.execpath(name, argv);
  writefile(
      "failure",
      std::to_string(failure.error) + (failure.step == FailStep::exec ? " exists" : " missing"),
      kPlain);
  return 0;
}

TEST_F(LauncherTest, TheEmulatorIsSearchedLikeExecvpWithoutAShell) {
  const std::string d = dir_.string();
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "plain");
  fs::create_directories(dir_ / "runs");
  fs::create_directories(dir_ / "text");
  fs::create_directories(dir_ / "nointerp");
  // Each directory holds an "emu" that ends in a different way: not executable, running, text
  // without "#!", and a missing interpreter. The one in the game directory itself may run only
  // through an empty PATH entry.
  writefile(dir_ / "plain" / "emu", kRecorder, kPlain);
  writefile(dir_ / "runs" / "emu", kRecorder, kExecutable);
  writefile(dir_ / "text" / "emu", "touch ran\nexit 42\n", kExecutable);
  writefile(dir_ / "nointerp" / "emu", "#!/nonexistent/interpreter\n", kExecutable);
  writefile(dir_ / "emu", kRecorder, kExecutable);
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> path;
    const char* failure;  // null: it ran
  };
  // The numbers are Linux's errno values: 2 ENOENT, 8 ENOEXEC, 13 EACCES, 20 ENOTDIR. A refused
  // file is passed over, so "plain" then "runs" starts the second. The text and the missing
  // interpreter end the search although "runs" follows, as a file was found there. "/empty::" has
  // two empty entries at its end, and the first of them finds "emu" in the current directory.
  const Case cases[] = {
      {"found in PATH", "emu", d + "/empty:" + d + "/runs", nullptr},
      {"past one it may not run", "emu", d + "/plain:" + d + "/runs", nullptr},
      {"a path", d + "/runs/emu", d + "/empty", nullptr},
      {"a relative path", "runs/emu", d + "/empty", nullptr},
      {"an empty entry is the current directory", "emu", d + "/empty::", nullptr},
      {"nowhere", "emu", d + "/empty:/nonexistent", "2 missing"},
      {"not in PATH but here", "emu", d + "/empty", "2 missing"},
      {"PATH unset, the system's default", "emu", std::nullopt, "2 missing"},
      {"a path to nothing", d + "/empty/emu", d + "/runs", "2 missing"},
      {"a path through a file", d + "/runs/emu/emu", d + "/runs", "20 missing"},
      {"only one it may not run", "emu", d + "/empty:" + d + "/plain", "13 exists"},
      {"text without #!", "emu", d + "/text:" + d + "/runs", "8 exists"},
      {"a missing interpreter", "emu", d + "/nointerp:" + d + "/runs", "2 exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files left by the case before would pass for this one's result.
    fs::remove(dir_ / "args");
    fs::remove(dir_ / "failure");
    const int status =
        inchild([&] { return searchfor(c.name.c_str(), c.path ? c.path->c_str() : nullptr); });
    if (c.failure == nullptr) {
      EXPECT_EQ(status, 42);
      EXPECT_EQ(slurp(dir_ / "args"), "-c\nMOUNT C .\n");
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(dir_ / "failure"), c.failure);
    EXPECT_FALSE(fs::exists(dir_ / "args")) << "a program ran";
    EXPECT_FALSE(fs::exists(dir_ / "ran")) << "a shell ran the text";
  }
}

}  // namespace
}  // namespace kvstage

namespace kvstage {
namespace {

// A child run: its end as runchild tells it, set down in a file by the
// test's own child process, which the run's signals must not disturb.
struct ChildCase {
  const char* what;
  // Goes after a "#!/bin/sh" line.
  std::string script;  // the game's body
  bool search;
  bool output;  // its output to a file of the game directory
  ChildEnd end;
  std::string logged;
};

TEST_F(LauncherTest, AChildRunTellsHowTheProgramEnded) {
  // Values left out of a ChildEnd keep their defaults: no signal, output kept, not asked to end.
  // In the SIGTERM case the script signals its parent, which passes the signal back; the trap then
  // exits with 5, and askedtoend tells what came. The shell runs a trap once its current command
  // is done, hence the short sleeps.
  const ChildCase cases[] = {
      {"an exit status", "exit 9\n", false, false, ChildEnd{true, {}, 9}, ""},
      {"a signal", "kill -KILL $$\n", false, false, ChildEnd{true, {}, 0, SIGKILL}, ""},
      {"the output to a file", "echo out; echo err >&2; exit 0\n", false, true,
       ChildEnd{true, {}, 0}, "out\nerr\n"},
      {"found through PATH", "exit 3\n", true, false, ChildEnd{true, {}, 3}, ""},
      {"SIGINT is not passed on", "kill -INT $PPID; sleep 0.2; exit 4\n", false, false,
       ChildEnd{true, {}, 4}, ""},
      {"SIGTERM is", "trap 'exit 5' TERM; kill -TERM $PPID; while :; do sleep 0.05; done\n", false,
       false, ChildEnd{true, {}, 5, 0, true, SIGTERM}, ""},
  };
  for (const ChildCase& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(dir_ / "krivolan.exe", "#!/bin/sh\n" + c.script, kExecutable);
    fs::remove(dir_ / "out.log");
    // The script's $PPID is this forked child, so the signals it sends do not hit the test runner.
    const int status = inchild([&] {
      if (c.search) setenv("PATH", dir_.c_str(), 1);
      ExecLauncher launcher;
      char program[] = "krivolan.exe";
      char* const argv[] = {program, nullptr};
      ChildSetup setup;
      setup.search = c.search;
      // setup.output merely points into this string, which must therefore outlive the call to
      // runchild.
      const std::string log = (dir_ / "out.log").string();
      if (c.output) setup.output = log.c_str();
      const ChildEnd end = launcher.runchild("krivolan.exe", argv, setup);
      // The file is the way back to the test, since an exit status could not carry five values.
      // The stream is closed at the end of the statement, before _exit, which would not flush it.
      std::ofstream(dir_ / "end") << end.started << ' ' << end.status << ' ' << end.signal << ' '
                                  << end.outputkept << ' ' << end.askedtoend;
      return 0;
    });
    EXPECT_EQ(status, 0) << "the test's child ended otherwise";
    std::ostringstream want;
    want << c.end.started << ' ' << c.end.status << ' ' << c.end.signal << ' ' << c.end.outputkept
         << ' ' << c.end.askedtoend;
    EXPECT_EQ(slurp(dir_ / "end"), want.str());
    if (c.output) {
      EXPECT_EQ(slurp(dir_ / "out.log"), c.logged);
    }
  }
}

TEST_F(LauncherTest, AChildThatCannotStartSaysWhy) {
  writefile(dir_ / "plain", "#!/bin/sh\n", kPlain);
  const struct {
    const char* name;
    bool search;
    Failure failure;
  } cases[] = {
      {"missing", false, {ENOENT, FailStep::exec}},
      {"plain", false, {EACCES, FailStep::exec}},
      {"no-such-program-anywhere", true, {ENOENT, FailStep::search}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = inchild([&] {
      ExecLauncher launcher;
      std::string name = c.name;
      char* const argv[] = {name.data(), nullptr};
      ChildSetup setup;
      setup.search = c.search;
      const ChildEnd end = launcher.runchild(c.name, argv, setup);
      if (end.started) return 1;
      return end.failure.error == c.failure.error && end.failure.step == c.failure.step ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST_F(LauncherTest, AChildsOutputGoesToDevNullWhereItsFileCannotBeMade) {
  writefile(dir_ / "krivolan.exe", "#!/bin/sh\necho lost\n", kExecutable);
  const int status = inchild([&] {
    ExecLauncher launcher;
    char program[] = "krivolan.exe";
    char* const argv[] = {program, nullptr};
    ChildSetup setup;
    // Opening a file for writing does not make its missing parent directories, so this one cannot
    // be created.
    const std::string log = (dir_ / "no" / "such" / "out.log").string();
    setup.output = log.c_str();
    const ChildEnd end = launcher.runchild("krivolan.exe", argv, setup);
    // Losing the output must not stop the program: it still runs to a normal end, and only
    // outputkept tells that "lost" went nowhere.
    return end.started && !end.outputkept && end.status == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kvstage
