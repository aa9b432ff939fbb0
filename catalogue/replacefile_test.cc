#include "catalogue/replacefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "catalogue/stagefile.h"
#include "tests/support/catalogue.h"
#include "tests/support/killedsave.h"
#include "tests/support/savefaults.h"

namespace kvstage {
namespace {

using test::content;
using test::FailOnce;
using test::Names;
using test::ReplaceFile;
using test::statof;
using test::stepname;
using test::TempDir;

// ---- Injected failures ------------------------------------------------------

// Every failure while staging, whatever its errno, ends with the new content:
// the file is then rewritten in place. EINTR only makes the step run again.
TEST_F(ReplaceFile, AnyFailureToStageFallsBackToRewritingInPlace) {
  const std::string oldbytes = content('o', 300);
  const std::string newbytes = content('n', 500);
  const SaveStep steps[] = {SaveStep::stage, SaveStep::lock, SaveStep::write, SaveStep::keepmode,
                            SaveStep::sync,  SaveStep::link, SaveStep::rename};
  const int errors[] = {EACCES,       EPERM, EIO,    ENOSPC, EINVAL,
                        ENAMETOOLONG, EXDEV, EEXIST, EROFS,  EINTR};
  for (const Staging staging : {Staging::unnamed, Staging::named}) {
    for (const SaveStep step : steps) {
      for (const int error : errors) {
        SCOPED_TRACE(std::string(staging == Staging::unnamed ? "unnamed " : "named ") +
                     stepname(step) + " " + std::strerror(error));
        ASSERT_TRUE(dir_.write(kStageFileName, oldbytes, 0640));
        const ino_t before = statof(path()).st_ino;
        const FailOnce once{step, error};
        EXPECT_EQ(replacefile(path(), newbytes, staging, once.fault()).error, 0);
        EXPECT_EQ(dir_.read(kStageFileName), newbytes);
        EXPECT_EQ(statof(path()).st_mode & 07777, 0640);
        EXPECT_EQ(dir_.names(), Names{kStageFileName}) << "no staging file is left";

        // Which way the content took: a step run again, another name or
        // the named staging file still replace the file as a whole.
        const bool retried =
            error == EINTR || (error == EEXIST && step == SaveStep::link) ||
            (error == EEXIST && step == SaveStep::stage && staging == Staging::named) ||
            (error == EINVAL && step == SaveStep::stage && staging == Staging::unnamed);
        const bool inplace = *once.fired && !retried;
        EXPECT_EQ(statof(path()).st_ino == before, inplace);
      }
    }
  }
}

// Where the new file cannot be given the old mode, the old file is rewritten
// rather than replaced by one with another mode.
TEST_F(ReplaceFile, AModeThatCannotBeKeptMeansRewritingInPlace) {
  for (const mode_t mode : {0600, 0640, 0604, 0666}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(dir_.write(kStageFileName, "old!", mode));
    const ino_t before = statof(path()).st_ino;
    const FailOnce once{SaveStep::keepmode, EPERM};
    EXPECT_EQ(replacefile(path(), "new!", Staging::unnamed, once.fault()).error, 0);
    EXPECT_EQ(statof(path()).st_mode & 07777, mode);
    EXPECT_EQ(statof(path()).st_ino, before);
    EXPECT_EQ(dir_.read(kStageFileName), "new!");
  }
}

// A file system that refuses the staging file's name (as vfat may, with
// EINVAL or ENAMETOOLONG) still gets the marks where the file is writable.
TEST_F(ReplaceFile, ARefusedStagingNameStillSaves) {
  for (const int error : {EINVAL, ENAMETOOLONG}) {
    ASSERT_TRUE(dir_.write(kStageFileName, "old!", 0644));
    const FailOnce once{SaveStep::stage, error};
    EXPECT_EQ(replacefile(path(), "new!", Staging::named, once.fault()).error, 0) << error;
    EXPECT_EQ(dir_.read(kStageFileName), "new!");
  }
}

// ---- Files and directories without write bits ------------------------------

// As root and as an ordinary user alike: a file without any write bit is left
// untouched, and a directory without any is not changed: the file in it is
// rewritten in place.
TEST_F(ReplaceFile, WriteBitsDecideForRootToo) {
  struct Case {
    const char* what;
    bool file;
    mode_t filemode;
    mode_t dirmode;
    int result;
    bool written;
  };
  const Case cases[] = {
      {"read-only file", true, 0444, 0755, EACCES, false},
      {"file without any bit", true, 0000, 0755, EACCES, false},
      {"read-only file in a read-only directory", true, 0444, 0555, EACCES, false},
      {"writable file in a read-only directory", true, 0644, 0555, 0, true},
      {"owner-writable file in a directory without write bits", true, 0600, 0500, 0, true},
      {"no file in a read-only directory", false, 0, 0555, EACCES, false},
  };
  for (const bool ordinary : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (ordinary ? " (ordinary user)" : " (this user)"));
      TempDir dir;
      ASSERT_TRUE(dir.ok());
      std::optional<test::AsOrdinaryUser> user;
      if (ordinary) {
        user.emplace(dir);
        ASSERT_TRUE(user->ok());
      }
      if (c.file) {
        ASSERT_TRUE(dir.write(kStageFileName, "old!", c.filemode));
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(kStageFileName).c_str(), times, 0), 0);
      }
      struct stat before {};
      ::lstat(dir.file(kStageFileName).c_str(), &before);
      ASSERT_EQ(::chmod(dir.path().c_str(), c.dirmode), 0);

      EXPECT_EQ(replacefile(dir.file(kStageFileName), "new!").error, c.result);

      user.reset();  // the checks read what the ordinary user may not
      ::chmod(dir.path().c_str(), 0755);
      if (!c.file) {
        EXPECT_EQ(dir.names(), Names{});
        continue;
      }
      const struct stat after = statof(dir.file(kStageFileName));
      EXPECT_EQ(dir.read(kStageFileName), c.written ? "new!" : "old!");
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      if (!c.written) {
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "untouched";
      }
      EXPECT_EQ(dir.names(), Names{kStageFileName});
    }
  }
}

// ---- A save that cannot end as asked ----------------------------------------------

// A write past the file size limit is a failed save, not the end of the
// process, whatever handler the program has for SIGXFSZ.
TEST(FileSizeLimitOnSave, FailsWithEFBIGAndRaisesNoSignal) {
  for (const mode_t dirmode : {0755, 0555}) {
    SCOPED_TRACE(dirmode == 0555 ? "in place" : "staged");
    TempDir dir;
    ASSERT_TRUE(dir.write(kStageFileName, content('o', 100), 0644));
    ASSERT_EQ(::chmod(dir.path().c_str(), dirmode), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct sigaction ending {};
      ending.sa_handler = [](int) { ::_exit(99); };
      sigemptyset(&ending.sa_mask);
      ::sigaction(SIGXFSZ, &ending, nullptr);
      rlimit small{};
      ::getrlimit(RLIMIT_FSIZE, &small);
      small.rlim_cur = 1000;
      ::setrlimit(RLIMIT_FSIZE, &small);
      ::_exit(replacefile(dir.file(kStageFileName), content('n', 5000)).error);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), EFBIG);
    EXPECT_EQ(dir.read(kStageFileName), content('o', 100));
  }
}

// A save given up while it waits for the lock, or midway, leaves the old
// file as it was and finishes no other way.
TEST(GivenUpSave, LeavesTheOldFile) {
  const std::string oldbytes = content('o', 200);
  for (const mode_t dirmode : {0755, 0555}) {
    for (const SaveStep at :
         {SaveStep::open, SaveStep::stage, SaveStep::write, SaveStep::sync, SaveStep::rename}) {
      SCOPED_TRACE(std::string(stepname(at)) + (dirmode == 0555 ? " in place" : ""));
      TempDir dir;
      ASSERT_TRUE(dir.write(kStageFileName, oldbytes, 0644));
      ASSERT_EQ(::chmod(dir.path().c_str(), dirmode), 0);
      bool given = false;
      const Failure failed = replacefile(dir.file(kStageFileName), content('n', 300),
                                         Staging::unnamed, [&](SaveStep s) {
                                           given = given || s == at;
                                           return given ? ECANCELED : 0;
                                         });
      ::chmod(dir.path().c_str(), 0755);
      if (dirmode == 0555 && at != SaveStep::open) continue;  // never reaches those steps
      EXPECT_EQ(failed.error, ECANCELED);
      EXPECT_EQ(failed.step, at) << "the step it was given up at";
      EXPECT_EQ(dir.read(kStageFileName), oldbytes);
      EXPECT_EQ(dir.names(), Names{kStageFileName});
    }
  }
}

// ---- Kills during the save --------------------------------------------------------

// Old content, then the start-up of the next run: the marks are old or new,
// and no staging file is left.
void checkafterkill(const TempDir& dir, const std::string& oldbytes, const std::string& newbytes) {
  const auto bytes = dir.read(kStageFileName);
  EXPECT_TRUE(bytes == oldbytes || bytes == newbytes) << (bytes ? bytes->size() : 0) << " bytes";
  test::startin(dir);
  EXPECT_EQ(dir.names(), (Names{"A.DAT", kStageFileName}));
}

// A kill at each step of each way of saving, among them the one between
// naming the staging file and renaming it.
TEST(KilledSave, AtEveryStepLeavesOldOrNewAndNoStagingFile) {
  const std::string oldbytes = content('o', 2000);
  const std::string newbytes = content('n', 3000);
  const SaveStep steps[] = {
      SaveStep::stage, SaveStep::lock,   SaveStep::write,   SaveStep::keepmode, SaveStep::sync,
      SaveStep::link,  SaveStep::rename, SaveStep::reserve, SaveStep::rewrite,  SaveStep::truncate};
  for (const mode_t dirmode : {0755, 0555}) {
    for (const Staging staging : {Staging::unnamed, Staging::named}) {
      for (const SaveStep step : steps) {
        SCOPED_TRACE(std::string(stepname(step)) + (dirmode == 0555 ? " in place" : ""));
        TempDir dir;
        ASSERT_TRUE(dir.write("A.DAT", ""));
        ASSERT_TRUE(dir.write(kStageFileName, oldbytes, 0644));
        ASSERT_EQ(::chmod(dir.path().c_str(), dirmode), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          replacefile(dir.file(kStageFileName), newbytes, staging, [step](SaveStep s) {
            if (s == step) ::raise(SIGKILL);
            return 0;
          });
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::chmod(dir.path().c_str(), 0755);
        checkafterkill(dir, oldbytes, newbytes);
      }
    }
  }
}

// Kills at random moments while a child saves over and over; a fixed number
// of them, or as many as a generous time allows on a slow machine.
TEST(KilledSave, AtRandomMomentsLeavesOldOrNewAndNoStagingFile) {
  constexpr int kKills = 150;
  const std::string a = content('a', 4000);
  const std::string b = content('b', 6000);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay(0, 3000);  // microseconds
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < kKills && std::chrono::steady_clock::now() < deadline; ++i) {
    const Staging staging = i % 2 == 0 ? Staging::unnamed : Staging::named;
    TempDir dir;
    ASSERT_TRUE(
        test::killwhilesaving(dir, a, b, staging, std::chrono::microseconds(delay(random))));
    SCOPED_TRACE("kill " + std::to_string(i));
    checkafterkill(dir, a, b);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kvstage
