#include "catalogue/overwrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "catalogue/replacefile.h"
#include "tests/support/catalogue.h"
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

// ---- Failures in place ------------------------------------------------------

// In place, the room for the new content is reserved before an old byte is
// overwritten: a failure there, or at the first write, leaves the old bytes
// whole; a failure after the writing leaves what reads as the new marks.
TEST_F(ReplaceFile, FailuresInPlaceLeaveTheOldBytesOrTheNew) {
  const struct {
    SaveStep step;
    bool keepsold;
  } steps[] = {{SaveStep::reserve, true},
               {SaveStep::rewrite, true},
               {SaveStep::truncate, false},
               {SaveStep::sync, false}};
  const struct {
    const char* what;
    size_t oldsize;
    size_t newsize;
  } sizes[] = {{"growing", 3000, 9000}, {"shrinking", 9000, 3000}};
  for (const auto& s : steps) {
    for (const auto& z : sizes) {
      for (const int error : {EIO, ENOSPC, EFBIG, EINTR}) {
        SCOPED_TRACE(std::string(stepname(s.step)) + " " + z.what + " " + std::strerror(error));
        ::chmod(dir_.path().c_str(), 0755);
        const std::string oldbytes = content('o', z.oldsize);
        const std::string newbytes = content('n', z.newsize);
        ASSERT_TRUE(dir_.write(kStageFileName, oldbytes, 0640));
        const ino_t before = statof(path()).st_ino;
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
        const FailOnce once{s.step, error};
        const int result = replacefile(path(), newbytes, Staging::unnamed, once.fault()).error;
        const auto after = dir_.read(kStageFileName);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(statof(path()).st_ino, before) << "rewritten in place";
        if (!*once.fired) {
          // Shrinking reserves nothing.
          EXPECT_EQ(s.step, SaveStep::reserve);
          EXPECT_EQ(result, 0);
          EXPECT_EQ(after, newbytes);
        } else if (error == EINTR) {
          EXPECT_EQ(result, 0);
          EXPECT_EQ(after, newbytes);
        } else if (s.keepsold) {
          EXPECT_EQ(result, error);
          EXPECT_EQ(after, oldbytes);
        } else {
          EXPECT_EQ(result, error);
          EXPECT_EQ(after->substr(0, newbytes.size()), newbytes) << "ends with the end mark";
        }
        EXPECT_EQ(dir_.names(), Names{kStageFileName});
      }
    }
  }
}

// ---- A full disk ---------------------------------------------------------------

// A small tmpfs, filled up, where the machine lets this process mount one.
class FullTmpfs {
 public:
  FullTmpfs() {
    if (!dir_.ok() || ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      why_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~FullTmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  FullTmpfs(const FullTmpfs&) = delete;
  FullTmpfs& operator=(const FullTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const TempDir& dir() const { return dir_; }

  // Takes every block that is left.
  void fill() const {
    const int fd = ::open(dir_.file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

// The old file of 36,001 bytes and new content of 48,001 bytes, on a full
// disk, with the directory writable (staging fails, then the rewrite in
// place) and without write bits (only the rewrite in place).
TEST(FullDisk, LeavesTheOldFileWhole) {
  const std::string oldbytes = content('o', 36001);
  const std::string newbytes = content('n', 48001);
  for (const mode_t dirmode : {0755, 0555}) {
    for (const Staging staging : {Staging::unnamed, Staging::named}) {
      SCOPED_TRACE(dirmode);
      FullTmpfs disk;
      if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
      }
      const TempDir& dir = disk.dir();
      ASSERT_TRUE(dir.write(kStageFileName, oldbytes, 0644));
      disk.fill();
      ASSERT_EQ(::chmod(dir.path().c_str(), dirmode), 0);
      EXPECT_EQ(replacefile(dir.file(kStageFileName), newbytes, staging).error, ENOSPC);
      ::chmod(dir.path().c_str(), 0755);
      EXPECT_EQ(dir.read(kStageFileName), oldbytes);
      EXPECT_EQ(dir.names(), (Names{"filler", kStageFileName}));
    }
  }
}

// The same with a file size limit, which every machine allows.
TEST(FullDisk, FileSizeLimitLeavesTheOldFileWhole) {
  const std::string oldbytes = content('o', 3001);
  const std::string newbytes = content('n', 6001);
  for (const mode_t dirmode : {0755, 0555}) {
    for (const Staging staging : {Staging::unnamed, Staging::named}) {
      SCOPED_TRACE(dirmode);
      TempDir dir;
      ASSERT_TRUE(dir.write(kStageFileName, oldbytes, 0644));
      ASSERT_EQ(::chmod(dir.path().c_str(), dirmode), 0);
      int result = 0;
      {
        const test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        result = replacefile(dir.file(kStageFileName), newbytes, staging).error;
      }
      ::chmod(dir.path().c_str(), 0755);
      EXPECT_EQ(result, EFBIG);
      EXPECT_EQ(dir.read(kStageFileName), oldbytes);
      EXPECT_EQ(dir.names(), Names{kStageFileName});
    }
  }
}

// ---- Kills during the rewrite ---------------------------------------------------

// Where only marks change, the in-place rewrite writes each changed mark by
// itself: a kill before any of those writes leaves a file of whole lines,
// each mark old or new.
TEST(InPlaceMarks, AKillAtAnyWriteLeavesEveryLineWholeAndEachMarkOldOrNew) {
  using namespace std::string_literals;
  const std::string was =
      "\x01"
      "A.DAT\r\n\x00"
      "B.DAT\r\n\x01"
      "C.DAT\r\n\x00"
      "D.DAT\r\n!"s;
  const std::string now =
      "\x00"
      "A.DAT\r\n\x00"
      "B.DAT\r\n\x00"
      "C.DAT\r\n\x01"
      "D.DAT\r\n!"s;
  for (int killat = 0; killat <= 3; ++killat) {
    SCOPED_TRACE("killed before write " + std::to_string(killat + 1));
    TempDir dir;
    ASSERT_TRUE(dir.write(kStageFileName, was, 0644));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    int counted[2];
    ASSERT_EQ(::pipe(counted), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int writes = 0;
      const int error = replacefile(
                            dir.file(kStageFileName), now, Staging::unnamed,
                            [&](SaveStep s) {
                              if (s == SaveStep::rewrite && writes++ == killat) ::raise(SIGKILL);
                              return 0;
                            },
                            was)
                            .error;
      const char n = static_cast<char>(writes);
      (void)::write(counted[1], &n, 1);
      ::_exit(error);
    }
    ::close(counted[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char writes = 0;
    const bool finished = ::read(counted[0], &writes, 1) == 1;
    ::close(counted[0]);
    ::chmod(dir.path().c_str(), 0755);
    const auto bytes = dir.read(kStageFileName);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), was.size());
    for (size_t i = 0; i < was.size(); ++i) {
      EXPECT_TRUE((*bytes)[i] == was[i] || (*bytes)[i] == now[i]) << "byte " << i;
    }
    if (finished) {  // three marks change: three writes, the fourth kill never comes
      EXPECT_EQ(killat, 3);
      EXPECT_EQ(writes, 3);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(bytes, now);
    } else {
      EXPECT_LT(killat, 3);
      int changed = 0;
      for (size_t i = 0; i < was.size(); ++i) changed += (*bytes)[i] != was[i];
      EXPECT_EQ(changed, killat) << "the marks written before the kill";
    }
  }
}

}  // namespace
}  // namespace kvstage
