// The real launcher, run in a child process inside a temporary game directory.

#include "selector/launcher.h"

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
#include <sstream>
#include <string>

namespace kvstage {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writefile(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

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
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;

 public:
  static int launch(ExecLauncher& launcher) {
    char program[] = "krivolan.exe";
    char dat[] = "-dat";
    char name[] = "CAVE1.DAT";
    char* const argv[] = {program, dat, name, nullptr};
    const int error = launcher.replace(kGameProgram, argv);
    return 100 + error;  // errno values are small
  }
};

// The signal state a shell reports, read in this process for comparison.
std::string ownsignals() {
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
  setenv("KV_LAUNCH_TEST", "before", 1);
  writefile("expected-signals", ownsignals(), kPlain);
  std::string env;
  for (char** e = environ; *e != nullptr; ++e) env += std::string(*e) + '\0';
  writefile("expected-environ", env, kPlain);

  ExecLauncher launcher;
  setenv("LINES", "99", 1);
  setenv("KV_LAUNCH_TEST", "after", 1);
  unsetenv("HOME");
  signal(SIGUSR2, SIG_DFL);
  signal(SIGINT, SIG_IGN);
  sigprocmask(SIG_UNBLOCK, &term, nullptr);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  return LauncherTest::launch(launcher);
}

TEST_F(LauncherTest, GivesTheGameItsArgumentsAndTheEnvironmentAsItWasAtTheStart) {
  writefile(dir_ / "krivolan.exe", kRecorder, kExecutable);
  EXPECT_EQ(inchild(launchafterchanges), 42) << "the stand-in game did not run";
  EXPECT_EQ(slurp(dir_ / "args"), "-dat\nCAVE1.DAT\n");
  EXPECT_EQ(slurp(dir_ / "environ"), slurp(dir_ / "expected-environ"));
}

TEST_F(LauncherTest, GivesTheGameTheSignalStateAsItWasAtTheStart) {
  writefile(dir_ / "krivolan.exe", kSignalReporter, kExecutable);
  inchild([] {
    if (freopen("signals", "w", stdout) == nullptr ||
        freopen("/dev/null", "w", stderr) == nullptr) {
      return 91;
    }
    return launchafterchanges();
  });
  const std::string expected = slurp(dir_ / "expected-signals");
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
  const Case cases[] = {
      {"no file", nullptr, kPlain, ENOENT},
      {"not executable", kRecorder, kPlain, EACCES},
      {"not a program",
       "\x7f"
       "ELF garbage",
       kExecutable, ENOEXEC},
  };
  for (const Case& c : cases) {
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
  writefile(bin / "krivolan.exe", kRecorder, kExecutable);
  const int status = inchild([&] {
    setenv("PATH", bin.c_str(), 1);
    ExecLauncher launcher;
    return launch(launcher);
  });
  EXPECT_EQ(status, 100 + ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

}  // namespace
}  // namespace kvstage
