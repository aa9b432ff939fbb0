#include "catalogue/savestep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"

namespace kvstage {
namespace {

// The fault is asked before every try; EINTR from it or from the call makes
// the step run again, any other errno ends it.
TEST(SaveStepRun, RetriesOnlyAnInterruption) {
  const struct {
    const char* what;
    std::vector<int> faults;  // what the fault says at each try, then 0
    std::vector<int> calls;   // the errno of each call, 0 for success
    int result;
    int tries;  // the calls made
  } cases[] = {
      {"at once", {}, {0}, 0, 1},
      {"interrupted twice", {}, {EINTR, EINTR, 0}, 0, 3},
      {"failed", {}, {EIO}, EIO, 1},
      {"interrupted, then failed", {}, {EINTR, ENOSPC}, ENOSPC, 2},
      {"a fault of EINTR first", {EINTR}, {0}, 0, 1},
      {"given up", {ECANCELED}, {0}, ECANCELED, 0},
  };
  for (const auto& c : cases) {
    size_t asked = 0;
    size_t tries = 0;
    const SaveFault fault = [&](SaveStep which) {
      EXPECT_EQ(which, SaveStep::write);
      return asked < c.faults.size() ? c.faults[asked++] : 0;
    };
    const Failure result = step(fault, SaveStep::write, [&] {
      errno = c.calls[tries++];
      return errno == 0 ? 0 : -1;
    });
    EXPECT_EQ(result.error, c.result) << c.what;
    if (result) {
      EXPECT_EQ(result.step, SaveStep::write) << c.what;
    }
    EXPECT_EQ(tries, static_cast<size_t>(c.tries)) << c.what;
  }
}

TEST(SaveStepRun, WriteAllWritesEveryByteAtItsOffset) {
  const test::TempDir dir;
  ASSERT_TRUE(dir.write("file", ""));
  const int fd = ::open(dir.file("file").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "0123456789", 10, 0), 10);
  EXPECT_EQ(writeall({}, SaveStep::write, fd, "abc", 4).error, 0);
  char bytes[11] = {};
  ASSERT_EQ(::pread(fd, bytes, 10, 0), 10);
  EXPECT_EQ(std::string(bytes), "0123abc789");
  const Failure failed = writeall([](SaveStep) { return EIO; }, SaveStep::rewrite, fd, "x", 0);
  EXPECT_EQ(failed.error, EIO);
  EXPECT_EQ(failed.step, SaveStep::rewrite);
  EXPECT_EQ(syncfile({}, fd).error, 0);
  ::close(fd);
  EXPECT_EQ(writeall({}, SaveStep::write, fd, "x", 0).error, EBADF) << "a closed descriptor";
}

}  // namespace
}  // namespace kvstage
