// What the tests of a save share: naming its steps, failing one of them
// once, content of a given size, and a fresh directory for each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/savestep.h"
#include "catalogue/stagefile.h"
#include "tests/support/catalogue.h"

namespace kvstage::test {

using Names = std::vector<std::string>;

inline const char* stepname(SaveStep s) {
  switch (s) {
    case SaveStep::scan:
      return "scan";
    case SaveStep::read:
      return "read";
    case SaveStep::statedir:
      return "statedir";
    case SaveStep::open:
      return "open";
    case SaveStep::exclusive:
      return "exclusive";
    case SaveStep::stage:
      return "stage";
    case SaveStep::lock:
      return "lock";
    case SaveStep::write:
      return "write";
    case SaveStep::keepmode:
      return "keepmode";
    case SaveStep::sync:
      return "sync";
    case SaveStep::link:
      return "link";
    case SaveStep::rename:
      return "rename";
    case SaveStep::reserve:
      return "reserve";
    case SaveStep::rewrite:
      return "rewrite";
    case SaveStep::truncate:
      return "truncate";
  }
  return "?";
}

// Fails the first time the save comes to one step, with error.
struct FailOnce {
  SaveStep which;
  int error;
  std::shared_ptr<bool> fired = std::make_shared<bool>(false);

  SaveFault fault() const {
    return [which = which, error = error, fired = fired](SaveStep s) {
      if (s != which || *fired) return 0;
      *fired = true;
      return error;
    };
  }
};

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

}  // namespace kvstage::test
