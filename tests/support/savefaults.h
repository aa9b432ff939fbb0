// What the tests of a save share: content of a given size, and a fresh
// directory for each test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/stagefile.h"
#include "catalogue/wholefile.h"
#include "tests/support/catalogue.h"

namespace kvstage::test {

using Names = std::vector<std::string>;

inline std::string content(char fill, size_t size) {
  std::string bytes(size - 1, fill);
  return bytes + "!";
}

inline struct stat statof(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Where the tests run as root, root's own rights are part of what is tested:
// the rules for files and directories without write bits hold for root too.
class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    old_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask_); }

  std::string path() const { return dir_.file(kStageFileName); }

  TempDir dir_;
  mode_t old_umask_ = 0;
};

#ifdef KV_SAVETOOL
// A save by itself in a child, kv_savetool, traced by strace: the system
// calls it makes, and its run with one of them failing for real.
class TracedSave {
 public:
  // The save of newbytes over path, with was as what path holds where given.
  TracedSave(std::string path, const std::string& newbytes, Staging staging,
             const std::optional<std::string>& was = std::nullopt)
      : path_(std::move(path)), staging_(staging) {
    newfile_ = scratch_.file("new");
    (void)scratch_.write("new", newbytes);
    if (was) {
      wasfile_ = scratch_.file("was");
      (void)scratch_.write("was", *was);
    }
  }

  // Whether strace can trace a child here.
  static bool available() {
    return ::access("/usr/bin/strace", X_OK) == 0 &&
           std::system("/usr/bin/strace -qq -o /dev/null /bin/true 2>/dev/null") == 0;
  }

  // The calls of the system call named syscall that the save makes, in order,
  // as strace writes them (without the name); the save's work is undone by
  // the caller, as it is really made.
  std::vector<std::string> calls(const std::string& syscall) const {
    const std::string log = scratch_.file("log");
    (void)run("-e trace=" + syscall + " -o " + log);
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      // After the process number that -f puts in front.
      const size_t at = line.find(syscall + "(");
      if (at != std::string::npos) lines.push_back(line.substr(at + syscall.size()));
    }
    return lines;
  }

  // The save, with the when-th call (from 1) of syscall failing with error
  // (its name, as EIO); the errno the save ended with.
  // The save killed at the when-th call of syscall, before the call is made;
  // -1 where it was killed, else the errno it ended with.
  int killedat(const std::string& syscall, int when) const {
    return run("-o /dev/null -e trace=" + syscall + " -e inject=" + syscall +
               ":signal=KILL:when=" + std::to_string(when));
  }

  int failing(const std::string& syscall, int when, const std::string& error) const {
    return run("-o /dev/null -e trace=" + syscall + " -e inject=" + syscall + ":error=" + error +
               ":when=" + std::to_string(when));
  }

 private:
  int run(const std::string& options) const {
    // LeakSanitizer cannot run under ptrace; the sanitizer build's tool ends
    // with an error where it is asked to.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -qq -f " + options +
                          " -- " KV_SAVETOOL " '" + path_ + "' '" + newfile_ + "' " +
                          (staging_ == Staging::named ? "named" : "unnamed");
    if (!wasfile_.empty()) command += " '" + wasfile_ + "'";
    const int status = std::system(command.c_str());
    // strace ends as its child did: killed, or the shell says 128 + SIGKILL.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 128 + SIGKILL) return -1;
    return WEXITSTATUS(status);
  }

  TempDir scratch_;
  std::string path_;
  Staging staging_;
  std::string newfile_;
  std::string wasfile_;
};

// The first call of a list whose text holds part, from 1; 0 where none does.
inline int firstholding(const std::vector<std::string>& calls, const std::string& part) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].find(part) != std::string::npos) return static_cast<int>(i) + 1;
  }
  return 0;
}
#endif

}  // namespace kvstage::test
