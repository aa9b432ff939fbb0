// The private drive DOSBox mounts, made and removed in real directories.

#include "selector/dosdrive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/gamedir.h"

namespace kvstage {
namespace {

using fixture::GameDir;

namespace fs = std::filesystem;

// A directory of the test's with the given mode.
std::string dirwith(const GameDir& root, const std::string& name, mode_t mode) {
  std::string path = root.path() + "/" + name;
  fs::create_directory(path);
  // create_directory's mode is cut by the umask, so chmod sets the exact bits: under a umask of
  // 022 the 0777 directory would otherwise come out as 0755.
  chmod(path.c_str(), mode);
  return path;
}

// Each row gives both candidates, so a refused runtime dir must fall through to the tmpdir, and a
// refused tmpdir to /tmp. The two are held to different rules: the 0755 directory is refused as a
// runtime dir, since others can read it, yet taken as a tmpdir, since they cannot write to it.
TEST(DriveBase, IsARuntimeOrTmpDirOnlyWhereNoOneElseReachesItAndDosboxTakesIt) {
  GameDir root({});
  const std::string priv = dirwith(root, "private", 0700);
  const std::string shared = dirwith(root, "shared", 0755);
  const std::string open = dirwith(root, "open", 0777);
  const std::string sticky = dirwith(root, "sticky", 01777);
  const std::string grouped = dirwith(root, "grouped", 0770);
  // The mode would pass, so length alone rules this one out. With slashes and the shortest drive
  // name, "kvstage-1." and six characters, it needs 1 + 110 + 1 + 16 = 128 characters, one past
  // kDrivePathMost, before the root's own path is counted.
  const std::string longdir = dirwith(root, std::string(110, 'l'), 0700);
  const struct {
    const char* what;
    std::string runtime;
    std::string tmpdir;
    std::string base;
  } cases[] = {
      {"a private runtime dir", priv, shared, priv},
      {"a runtime dir others can read", shared, priv, priv},
      {"no runtime dir", "", shared, shared},
      {"a runtime dir that is not there", root.path() + "/none", sticky, sticky},
      {"a relative runtime dir", "private", "", "/tmp"},
      {"a tmpdir anyone can write to", "", open, "/tmp"},
      {"a tmpdir the group can write to", "", grouped, "/tmp"},
      {"a tmpdir that is not there", "", root.path() + "/none", "/tmp"},
      {"a relative tmpdir", "", "relative/tmp", "/tmp"},
      {"a blank", "", "/tmp/a b", "/tmp"},
      {"a semicolon", "", "/tmp/a;b", "/tmp"},
      {"a percent", "", "/tmp/%x%", "/tmp"},
      {"past ASCII", "", "/tmp/caf\xC3\xA9", "/tmp"},
      {"too long for DOSBox's MOUNT", longdir, longdir, "/tmp"},
      {"a tmpdir of 224 characters", "", "/" + std::string(223, 't'), "/tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drivebase(c.runtime, c.tmpdir), c.base) << c.what;
  }
}

TEST(DosDrive, IsPrivateNamedForItsMakerAndGoesWithEverythingInIt) {
  // Declared outside the block so that the path can still be checked once the drive's destructor
  // has run.
  std::string path;
  {
    DosDrive drive("/tmp");
    ASSERT_FALSE(drive.error());
    path = drive.path();
    EXPECT_TRUE(path.starts_with("/tmp/kvstage-" + std::to_string(getpid()) + ".")) << path;
    EXPECT_LE(path.size(), kDrivePathMost);
    EXPECT_EQ(drivemaker(fs::path(path).filename().string()), getpid());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(drive.intact());
    EXPECT_FALSE(drive.write("KVSTAGE.BAT", "EXIT\r\n"));
    // Written past the drive, as DOSBox would do it: the destructor has to remove files that
    // write() never made, or the directory would not be empty and would stay.
    std::ofstream(path + "/STATUS.TXT") << "42\r\n";
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(DosDrive, ThatCannotBeMadeSaysWhy) {
  DosDrive drive("/nonexistent/dir");
  EXPECT_EQ(drive.error().error, ENOENT);
  EXPECT_EQ(drive.error().step, FailStep::makedir);
  // A drive that was never made still takes calls: write gives back an error, read gives nothing,
  // and neither needs the caller to have looked at error() first.
  EXPECT_EQ(drive.write("KVSTAGE.BAT", "EXIT\r\n").error, ENOENT);
  EXPECT_EQ(drive.read("STATUS.TXT"), std::nullopt);
  EXPECT_FALSE(drive.intact());
}

TEST(DosDrive, ReadsWhatDosWroteInAnyCaseAndOnlyFromARegularFile) {
  const struct {
    const char* file;  // as DOS named it
    std::optional<std::string> text;
    std::optional<std::string> read;
  } cases[] = {
      {"STATUS.TXT", "42\r\n", "42\r\n"},
      {"status.txt", "7", "7"},
      {"STATUS.TXT", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new drive for each row, or the STATUS.TXT of the first would still be there for the last,
    // which expects none.
    DosDrive drive("/tmp");
    ASSERT_FALSE(drive.error());
    if (c.text) std::ofstream(drive.path() + "/" + c.file) << *c.text;
    EXPECT_EQ(drive.read("STATUS.TXT"), c.read) << c.text.value_or("none");
  }
  DosDrive drive("/tmp");
  // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a read that
  // waited would hang the test instead of failing it.
  ASSERT_EQ(mkfifo((drive.path() + "/STATUS.TXT").c_str(), 0600), 0);
  EXPECT_EQ(drive.read("STATUS.TXT"), std::nullopt) << "a FIFO is not waited for";
}

TEST(DosDrive, ThatSomeoneReplacedIsNotIntactAndTheirsStays) {
  GameDir root({});
  std::string moved;
  std::string planted;
  {
    DosDrive drive(root.path());
    ASSERT_FALSE(drive.error());
    ASSERT_FALSE(drive.write("KVSTAGE.BAT", "EXIT\r\n"));
    moved = root.path() + "/away";
    // A rename keeps the inode, so the drive's open descriptor follows the directory to its new
    // name while path() goes on naming the old place.
    ASSERT_EQ(rename(drive.path().c_str(), moved.c_str()), 0);
    planted = drive.path();
    fs::create_directory(drive.path());
    // The same owner and mode as the real one, so that intact() can tell the two apart by device
    // and inode alone.
    chmod(drive.path().c_str(), 0700);
    std::ofstream(drive.path() + "/KVSTAGE.BAT") << "theirs";
    EXPECT_FALSE(drive.intact()) << "another directory in its place";
    EXPECT_EQ(drive.read("KVSTAGE.BAT"), "EXIT\r\n") << "read from the one made";
    // Even after the swap a write lands in the directory made, not in whatever now stands at
    // path().
    ASSERT_FALSE(drive.write("STATUS.TXT", "0"));
    EXPECT_TRUE(fs::exists(moved + "/STATUS.TXT"));
  }
  // The destructor empties the moved directory through its descriptor but leaves the directory
  // itself, whose new name it does not know; is_empty would throw if it were gone.
  EXPECT_TRUE(fs::is_empty(moved)) << "what went into the one made goes";
  EXPECT_TRUE(fs::exists(planted + "/KVSTAGE.BAT")) << "another's directory is not removed";
}

TEST(DosDrive, ChangedModeIsNotIntact) {
  DosDrive drive("/tmp");
  ASSERT_FALSE(drive.error());
  chmod(drive.path().c_str(), 0777);
  EXPECT_FALSE(drive.intact());
  // With the mode back the answer is true again: intact() looks at the directory on each call and
  // keeps no earlier verdict.
  chmod(drive.path().c_str(), 0700);
  EXPECT_TRUE(drive.intact());
}

// A pid that no process has: a child's, once it is reaped.
pid_t deadpid() {
  const pid_t pid = fork();
  // _exit, not exit: the child must not run the test program's exit handlers or flush its copy of
  // the buffered output.
  if (pid == 0) _exit(0);
  // Until it is reaped the child is a zombie whose pid still counts as taken, so the wait is what
  // makes the pid a dead one.
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(DosDrive, OnesLeftByProcessesThatAreGoneAreRemovedOthersStay) {
  GameDir root({});
  const std::string gone = root.path() + "/kvstage-" + std::to_string(deadpid()) + ".aB3dE9";
  // The parent of the test process is still running, so its pid stands for a maker that is alive.
  const std::string living = root.path() + "/kvstage-" + std::to_string(getppid()) + ".xY12zw";
  const std::string other = root.path() + "/kvstage.abcdef";
  // Its maker is gone as well, but three characters follow the dot where mkdtemp puts six, so the
  // name alone must save it.
  const std::string badname = root.path() + "/kvstage-" + std::to_string(deadpid()) + ".abc";
  for (const std::string& dir : {gone, living, other, badname}) {
    fs::create_directory(dir);
    // A file in each, since rmdir refuses a directory that is not empty: the sweep has to clear
    // what is inside first.
    std::ofstream(dir + "/KVSTAGE.BAT") << "EXIT\r\n";
  }
  const std::string gonefile = root.path() + "/kvstage-" + std::to_string(deadpid()) + ".aaaaaa";
  std::ofstream(gonefile) << "a file, not a drive";
  {
    DosDrive drive(root.path());
    ASSERT_FALSE(drive.error());
    // Checked while the new drive lives, which shows that the constructor does the sweep and not
    // the destructor.
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(living + "/KVSTAGE.BAT")) << "its maker is still there";
    EXPECT_TRUE(fs::exists(other + "/KVSTAGE.BAT")) << "not named for a maker";
    EXPECT_TRUE(fs::exists(badname + "/KVSTAGE.BAT")) << "not mkdtemp's name";
    EXPECT_TRUE(fs::exists(gonefile));
  }
}

TEST(DriveMaker, IsThePidInAName) {
  const struct {
    const char* name;
    pid_t pid;
  } cases[] = {
      {"kvstage-123.aB3dE9", 123}, {"kvstage-4194304.xxxxxx", 4194304},
      {"kvstage-.aB3dE9", 0},      {"kvstage-12a.aB3dE9", 0},
      {"kvstage-123.aB3d", 0},     {"kvstage-123", 0},
      {"kvstage.aB3dE9", 0},       {"xkvstage-1.aB3dE9", 0},
  };
  // A name counts only as a whole: digits alone between dash and dot, six characters after the
  // dot, and nothing before the prefix. "kvstage-12a.aB3dE9" gives 0, not the 12 it begins with.
  for (const auto& c : cases) EXPECT_EQ(drivemaker(c.name), c.pid) << c.name;
}

}  // namespace
}  // namespace kvstage
