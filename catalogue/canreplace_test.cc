/*
 * Checks canreplace against real files and directories, with the answer asked under the identity
 * that matters. The first test builds a directory and perhaps a file for each row of a table as
 * root, takes on the row's effective user just for the question, and is root again before judging.
 * The second asks about one file on a tmpfs before and after a read-only remount, in a forked
 * child that reports by exit status. Both are skipped unless run as root.
 */
#include "catalogue/canreplace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/catalogue.h"

namespace kvstage {
namespace {

using test::TempDir;

// Who may replace the stage mark file, as the save really does it. Each case
// is set up as root and asked as the user who runs.
TEST(CanReplace, FollowsWhatTheSaveWillDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up files of other users";
  constexpr uid_t kRoot = 0;
  constexpr uid_t kMe = test::AsOrdinaryUser::kNobody;  // the user who runs
  constexpr uid_t kOther = 1;                           // daemon
  constexpr mode_t kNone = 0;                           // no stage mark file
  // The first two rows differ only in the file's mode. This user owns neither the file nor the
  // sticky directory, so renaming is out in both and the answer rests on rewriting in place, which
  // 0666 allows and 0644 does not. Likewise 0555 as root is true only with a file: no write bit on
  // the directory rules out staging, but the 0644 file can be rewritten.
  const struct {
    const char* what;
    mode_t dirmode;
    uid_t dirowner;
    mode_t filemode;
    uid_t fileowner;
    uid_t runs;
    bool can;
  } cases[] = {
      {"sticky, another user's file", 01777, kRoot, 0644, kOther, kMe, false},
      {"sticky, another user's file open to all", 01777, kRoot, 0666, kOther, kMe, true},
      {"sticky, this user's file", 01777, kRoot, 0644, kMe, kMe, true},
      {"sticky, this user's directory", 01777, kMe, 0644, kOther, kMe, true},
      {"sticky, no file yet", 01777, kRoot, kNone, kRoot, kMe, true},
      {"sticky, root", 01777, kOther, 0644, kOther, kRoot, true},
      {"0555 as root, no file", 0555, kRoot, kNone, kRoot, kRoot, false},
      {"0555 as root, rewritten in place", 0555, kRoot, 0644, kRoot, kRoot, true},
      {"0555 as another user", 0555, kRoot, 0644, kRoot, kMe, false},
      {"0555 as another user, no file", 0555, kRoot, kNone, kRoot, kMe, false},
      {"0755 as the owner", 0755, kMe, 0644, kMe, kMe, true},
      {"0755 as the owner, no file", 0755, kMe, kNone, kMe, kMe, true},
      {"0755 as another user", 0755, kOther, 0644, kOther, kMe, false},
      {"kept as it is, as the owner", 0755, kMe, 0444, kMe, kMe, false},
      {"kept as it is, as root", 0755, kRoot, 0444, kRoot, kRoot, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    ASSERT_TRUE(top.ok());
    // Without search permission here the other user could not stat the directory below, and
    // canreplace would say false for the wrong reason.
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string dir = top.file("game");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string file = dir + "/" + kStageFileName;
    if (c.filemode != kNone) {
      ASSERT_TRUE(top.write(std::string("game/") + kStageFileName, "!", c.filemode));
      ASSERT_EQ(::chown(file.c_str(), c.fileowner, c.fileowner), 0);
    }
    ASSERT_EQ(::chown(dir.c_str(), c.dirowner, c.dirowner), 0);
    // Set by chmod, since the umask would cut bits from a mode given to mkdir.
    ASSERT_EQ(::chmod(dir.c_str(), c.dirmode), 0);
    // The group goes first, while the process still has root's right to change it; on the way back
    // the user does, to regain that right.
    ASSERT_EQ(::setegid(c.runs), 0);
    ASSERT_EQ(::seteuid(c.runs), 0);
    const bool can = canreplace(file);
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    EXPECT_EQ(can, c.can);
  }
}

// A read-only mount refuses everyone, root too: asked in a mount namespace
// of its own, so that nothing is left mounted whatever happens.
TEST(CanReplace, NotOnAReadOnlyMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.file(kStageFileName);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Private propagation keeps the tmpfs from spreading to the parent's namespace where / is
    // shared.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) {
      ::_exit(2);
    }
    // Closed before the remount, which fails while a file is open for writing.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    const bool before = fd >= 0 && ::write(fd, "!", 1) == 1 && ::close(fd) == 0 && canreplace(file);
    if (::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::_exit(2);
    }
    ::_exit(before && !canreplace(file) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) {
    GTEST_SKIP() << "this machine lets no tmpfs be mounted and remounted read-only here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "writable before the remount, not after";
}

}  // namespace
}  // namespace kvstage
