#include "catalogue/savelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "catalogue/markplace.h"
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
      bool saved = false;
      const auto compose = [&](const StageRead*) -> std::optional<Composed> {
        saved = dir.write("saved", "");
        return std::nullopt;
      };
      ::_exit(stg.save(std::nullopt, compose).empty() && saved ? 0 : 1);
    }
    std::optional<DirectoryLock> held(std::in_place, dir.file(kStageFileName), GiveUp{});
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
    const DirectoryLock lock(dir.file(kStageFileName), GiveUp{});
    EXPECT_EQ(lock.failure().error, 0);
    EXPECT_GE(waited(start), kLockWait - std::chrono::milliseconds{50});
    EXPECT_LT(waited(start), kLockWait + std::chrono::milliseconds{1000});
  }
  int asked = 0;  // the second stop signal comes after a few tries
  const auto start = steady_clock::now();
  const DirectoryLock givenup(dir.file(kStageFileName), [&] { return ++asked > 5; });
  EXPECT_EQ(givenup.failure().error, ECANCELED);
  EXPECT_LT(waited(start), std::chrono::milliseconds{500});
  ::close(held);
  const DirectoryLock free(dir.file(kStageFileName), GiveUp{});
  EXPECT_EQ(free.failure().error, 0);
}

// A wait given up ends at once, before the first try.
TEST(DirectoryLockOnSave, GivenUpStops) {
  TempDir dir;
  const DirectoryLock givenup(dir.file(kStageFileName), [] { return true; });
  EXPECT_EQ(givenup.failure().error, ECANCELED);
}

// This user's own lock: made where it is missing, only for this user, and
// held by one save at a time; another save waits for it.
TEST(OwnLock, OneSaveAtATimeAndOnlyThisUsers) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("game.lock");
  int go[2];
  int took[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(took), 0);
  // Forked before the lock is taken: the child shares no descriptor of it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 0;
    (void)!::read(go[0], &c, 1);
    const OwnLock mine(path, GiveUp{});
    (void)!::write(took[1], "l", 1);
    ::_exit(mine.failure().error == 0 ? 0 : 1);
  }
  ::close(took[1]);
  std::optional<OwnLock> held(std::in_place, path, GiveUp{});
  EXPECT_EQ(held->failure().error, 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  pollfd ready{took[0], POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 300), 0) << "the lock was taken while another save held it";
  held.reset();
  EXPECT_EQ(::poll(&ready, 1, 5000), 1) << "the lock was not taken once free";
  for (const int fd : {go[0], go[1], took[0]}) ::close(fd);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Given up at once; without a place, no lock and no failure.
  EXPECT_EQ(OwnLock(path, [] { return true; }).failure().error, ECANCELED);
  EXPECT_EQ(OwnLock("", GiveUp{}).failure().error, 0);
}

}  // namespace
}  // namespace kvstage
