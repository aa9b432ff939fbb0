#include "catalogue/directorylock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "catalogue/stagefile.h"
#include "tests/support/catalogue.h"

namespace kvstage {
namespace {

using test::TempDir;

// A save holds the directory's lock: another run's save, or its start-up
// clean-up, waits for it. The clean-up would otherwise remove a staging file
// made but not yet locked by the save.
TEST(DirectoryLockOnSave, AnotherSaveAndTheStartUpCleanUpWaitForIt) {
  constexpr char kStaging[] = ".kvstage-0123abcd.tmp";
  for (const bool cleanup : {false, true}) {
    SCOPED_TRACE(cleanup ? "the start-up clean-up" : "another save");
    TempDir dir;
    ASSERT_TRUE(dir.write(kStageFileName, "!"));
    ASSERT_TRUE(dir.write("A.DAT", ""));
    ASSERT_TRUE(dir.write(kStaging, "!"));  // as a save makes it, before its own lock
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // the lock is taken after the fork: the child shares no descriptor of it
      char c = 0;
      (void)::read(go[0], &c, 1);
      if (cleanup) {
        test::startin(dir);
        ::_exit(0);
      }
      StageFile stg(dir.file(kStageFileName));
      ::_exit(stg.exclusive([&] {
                   return dir.write("saved", "") ? Failure{} : Failure{EIO, SaveStep::write};
                 })
                  .error);
    }
    std::optional<DirectoryLock> held(std::in_place, dir.file(kStageFileName), SaveFault{});
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[0]);
    ::close(go[1]);
    ::usleep(200000);
    EXPECT_FALSE(dir.read("saved").has_value()) << "the other save went on while the lock was held";
    EXPECT_TRUE(dir.read(kStaging).has_value()) << "removed while a save held the lock";
    held.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dir.read("saved").has_value(), !cleanup);
    EXPECT_EQ(dir.read(kStaging).has_value(), !cleanup) << "a stale one goes once the lock is free";
  }
}

// Anyone who can read the directory can hold its lock: a save waits for it
// at most kLockWait and then goes on without it. A wait given up ends at once.
TEST(DirectoryLockOnSave, AHeldLockIsWaitedForAtMostTheWait) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // another open file description: another holder
  using std::chrono::steady_clock;
  const auto waited = [](const steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - since);
  };
  {
    const auto start = steady_clock::now();
    const DirectoryLock lock(dir.file(kStageFileName), SaveFault{});
    EXPECT_EQ(lock.failure().error, 0);
    EXPECT_GE(waited(start), kLockWait - std::chrono::milliseconds{50});
    EXPECT_LT(waited(start), kLockWait + std::chrono::milliseconds{1000});
  }
  int asked = 0;  // the second stop signal comes after a few tries
  const auto start = steady_clock::now();
  const DirectoryLock givenup(dir.file(kStageFileName), [&](SaveStep s) {
    return s == SaveStep::exclusive && ++asked > 5 ? ECANCELED : 0;
  });
  EXPECT_EQ(givenup.failure().error, ECANCELED);
  EXPECT_LT(waited(start), std::chrono::milliseconds{500});
  ::close(held);
  const DirectoryLock free(dir.file(kStageFileName), SaveFault{});
  EXPECT_EQ(free.failure().error, 0);
}

// Where the file system refuses the lock, the work goes on without it; a
// wait given up ends it.
TEST(DirectoryLockOnSave, RefusedGoesOnWithoutGivenUpStops) {
  TempDir dir;
  for (const int refusal : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    const DirectoryLock lock(dir.file(kStageFileName),
                             [&](SaveStep s) { return s == SaveStep::exclusive ? refusal : 0; });
    EXPECT_EQ(lock.failure().error, 0) << std::strerror(refusal);
  }
  const DirectoryLock givenup(dir.file(kStageFileName), [](SaveStep) { return ECANCELED; });
  EXPECT_EQ(givenup.failure().error, ECANCELED);
}

}  // namespace
}  // namespace kvstage
