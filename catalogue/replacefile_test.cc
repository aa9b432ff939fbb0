#include "catalogue/replacefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "catalogue/stagefile.h"
#include "tests/support/catalogue.h"
#include "tests/support/killedsave.h"

namespace kvstage {
namespace {

using test::TempDir;
using Names = std::vector<std::string>;

const char* stepname(SaveStep s) {
  switch (s) {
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

std::string content(char fill, size_t size) {
  std::string bytes(size - 1, fill);
  return bytes + "!";
}

struct stat statof(const std::string& path) {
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

// ---- Staging names --------------------------------------------------------

TEST(StagingName, OnlyTheSavesOwnPattern) {
  const struct {
    const char* name;
    bool staging;
  } cases[] = {
      {".kvstage-0123abcd.tmp", true},
      {".kvstage-ffffffff.tmp", true},
      {".kvstage-00000000.tmp", true},
      {".kvstage-0123ABCD.tmp", false},
      {".kvstage-0123abcg.tmp", false},
      {".kvstage-0123abc.tmp", false},
      {".kvstage-0123abcde.tmp", false},
      {".kvstage-0123abcd.TMP", false},
      {".kvstage-0123abcd.tmp~", false},
      {"kvstage-0123abcd.tmp", false},
      {".kvstage-0123abcd.tm", false},
      {".kvstage-0123abcdtmp", false},
      {".kvstage-0123 bcd.tmp", false},
      {".Kvstage-0123abcd.tmp", false},
      {"kvstage.stg", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isstagingname(c.name), c.staging) << c.name;
  }
}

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
        EXPECT_EQ(replacefile(path(), newbytes, staging, once.fault()), 0);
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
        const int result = replacefile(path(), newbytes, Staging::unnamed, once.fault());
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

// Where the new file cannot be given the old mode, the old file is rewritten
// rather than replaced by one with another mode.
TEST_F(ReplaceFile, AModeThatCannotBeKeptMeansRewritingInPlace) {
  for (const mode_t mode : {0600, 0640, 0604, 0666}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(dir_.write(kStageFileName, "old!", mode));
    const ino_t before = statof(path()).st_ino;
    const FailOnce once{SaveStep::keepmode, EPERM};
    EXPECT_EQ(replacefile(path(), "new!", Staging::unnamed, once.fault()), 0);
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
    EXPECT_EQ(replacefile(path(), "new!", Staging::named, once.fault()), 0) << error;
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

      EXPECT_EQ(replacefile(dir.file(kStageFileName), "new!"), c.result);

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
      EXPECT_EQ(replacefile(dir.file(kStageFileName), newbytes, staging), ENOSPC);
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
        result = replacefile(dir.file(kStageFileName), newbytes, staging);
      }
      ::chmod(dir.path().c_str(), 0755);
      EXPECT_EQ(result, EFBIG);
      EXPECT_EQ(dir.read(kStageFileName), oldbytes);
      EXPECT_EQ(dir.names(), Names{kStageFileName});
    }
  }
}

// ---- Opening only regular files -------------------------------------------------

// Watches a path for being opened (an O_PATH look is no open).
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ok_ = fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_DONT_FOLLOW) >= 0;
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool ok() const { return ok_; }
  bool opened() const {
    char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
  bool ok_ = false;
};

TEST_F(ReplaceFile, NothingButARegularFileIsEverOpened) {
  const std::string target = dir_.file("target");
  int sock = -1;
  const struct {
    const char* kind;
    std::function<int()> make;
  } kinds[] = {
      {"fifo", [&] { return ::mkfifo(target.c_str(), 0666); }},
      {"directory", [&] { return ::mkdir(target.c_str(), 0777); }},
      {"device",
       [&] { return ::mknod(target.c_str(), S_IFCHR | 0666, ::makedev(1, 3)); }},  // /dev/null's
      {"socket",
       [&] {
         sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         target.copy(addr.sun_path, sizeof addr.sun_path - 1);
         return ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
       }},
  };
  for (const auto& k : kinds) {
    for (const bool link : {false, true}) {
      SCOPED_TRACE(std::string(k.kind) + (link ? " behind a link" : ""));
      if (k.make() != 0) {
        EXPECT_EQ(std::string(k.kind), "device") << std::strerror(errno);
        continue;  // only root may make a device
      }
      if (link) {
        ASSERT_EQ(::symlink("target", path().c_str()), 0);
      } else {
        ASSERT_EQ(::rename(target.c_str(), path().c_str()), 0);
      }
      const std::string watched = link ? target : path();
      const OpenWatch watch(watched);
      ASSERT_TRUE(watch.ok());

      StageFile stg(path());
      EXPECT_EQ(stg.read(), std::nullopt);
      struct stat st {};
      EXPECT_EQ(openregular(AT_FDCWD, path().c_str(), O_RDONLY, true, &st), -1);
      EXPECT_EQ(errno, std::string(k.kind) == "directory" ? EISDIR : EINVAL);
      const int saved = replacefile(path(), "new!");
      EXPECT_FALSE(watch.opened()) << "opened";

      // A link is replaced by the marks; any other kind is left where it is.
      EXPECT_EQ(saved, link ? 0 : (std::string(k.kind) == "directory" ? EISDIR : EINVAL));
      EXPECT_EQ(S_ISREG(statof(path()).st_mode), link);
      if (sock >= 0) ::close(sock);
      sock = -1;
      ::unlink(path().c_str());
      ::rmdir(path().c_str());
      ::unlink(target.c_str());
      ::rmdir(target.c_str());
    }
  }
}

TEST_F(ReplaceFile, ARegularFileIsReadThroughALink) {
  ASSERT_TRUE(dir_.write("target",
                         "\x01"
                         "A.DAT\r\n!"));
  ASSERT_EQ(::symlink("target", path().c_str()), 0);
  StageFile stg(path());
  EXPECT_EQ(stg.read(),
            "\x01"
            "A.DAT\r\n!");
  struct stat st {};
  EXPECT_EQ(openregular(AT_FDCWD, path().c_str(), O_RDONLY, false, &st), -1) << "not followed";
  EXPECT_EQ(errno, ELOOP);
}

// ---- Staging files left by killed saves ----------------------------------------

// Start-up removes every staging file a killed save left, and nothing else.
TEST_F(ReplaceFile, StartUpRemovesOnlyStaleStagingFiles) {
  const bool root = ::geteuid() == 0;
  ASSERT_TRUE(dir_.write("A.DAT", ""));
  ASSERT_TRUE(dir_.write(".kvstage-0123abcd.tmp", "stale"));
  ASSERT_TRUE(dir_.write(".kvstage-ffffffff.tmp", "stale"));
  Names kept = {"A.DAT", kStageFileName};
  const auto keep = [&](const std::string& name) { kept.push_back(name); };
  for (const char* name :
       {".kvstage-0123ABCD.tmp", ".kvstage-0123abc.tmp", ".kvstage-0123abcd.tmp~",
        "kvstage-0123abcd.tmp", ".kvstage-0123abcd.TMP", ".kvstage-0123abcg.tmp"}) {
    ASSERT_TRUE(dir_.write(name, "look-alike"));
    keep(name);
  }
  ASSERT_EQ(::mkdir(dir_.file(".kvstage-00000001.tmp").c_str(), 0755), 0);
  keep(".kvstage-00000001.tmp");
  ASSERT_EQ(::symlink("A.DAT", dir_.file(".kvstage-00000002.tmp").c_str()), 0);
  keep(".kvstage-00000002.tmp");
  ASSERT_EQ(::mkfifo(dir_.file(".kvstage-00000003.tmp").c_str(), 0644), 0);
  keep(".kvstage-00000003.tmp");
  if (root) {
    ASSERT_TRUE(dir_.write(".kvstage-00000004.tmp", "another user's"));
    ASSERT_EQ(::chown(dir_.file(".kvstage-00000004.tmp").c_str(), 65534, 65534), 0);
    keep(".kvstage-00000004.tmp");
  }
  // A save in progress holds its staging file locked.
  ASSERT_TRUE(dir_.write(".kvstage-00000005.tmp", "in progress"));
  const int held = ::open(dir_.file(".kvstage-00000005.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  keep(".kvstage-00000005.tmp");
  ASSERT_TRUE(dir_.write(kStageFileName,
                         "\x01"
                         "A.DAT\r\n!"));

  EXPECT_EQ(test::startin(dir_), 1);
  ::close(held);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(dir_.names(), kept);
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
          was);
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
      ::_exit(replacefile(dir.file(kStageFileName), content('n', 5000)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), EFBIG);
    EXPECT_EQ(dir.read(kStageFileName), content('o', 100));
  }
}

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
      ::_exit(stg.exclusive([&] { return dir.write("saved", "") ? 0 : 1; }));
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

// Who may replace the stage mark file, as the save really does it. Each case
// is set up as root and asked as the user who runs.
TEST(CanReplace, FollowsWhatTheSaveWillDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up files of other users";
  constexpr uid_t kRoot = 0;
  constexpr uid_t kMe = test::AsOrdinaryUser::kNobody;  // the user who runs
  constexpr uid_t kOther = 1;                           // daemon
  constexpr mode_t kNone = 0;                           // no stage mark file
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
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string dir = top.file("game");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string file = dir + "/" + kStageFileName;
    if (c.filemode != kNone) {
      ASSERT_TRUE(top.write(std::string("game/") + kStageFileName, "!", c.filemode));
      ASSERT_EQ(::chown(file.c_str(), c.fileowner, c.fileowner), 0);
    }
    ASSERT_EQ(::chown(dir.c_str(), c.dirowner, c.dirowner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dirmode), 0);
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
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) {
      ::_exit(2);
    }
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
    EXPECT_EQ(lock.error(), 0);
    EXPECT_GE(waited(start), kLockWait - std::chrono::milliseconds{50});
    EXPECT_LT(waited(start), kLockWait + std::chrono::milliseconds{1000});
  }
  int asked = 0;  // the second stop signal comes after a few tries
  const auto start = steady_clock::now();
  const DirectoryLock givenup(dir.file(kStageFileName), [&](SaveStep s) {
    return s == SaveStep::exclusive && ++asked > 5 ? ECANCELED : 0;
  });
  EXPECT_EQ(givenup.error(), ECANCELED);
  EXPECT_LT(waited(start), std::chrono::milliseconds{500});
  ::close(held);
  const DirectoryLock free(dir.file(kStageFileName), SaveFault{});
  EXPECT_EQ(free.error(), 0);
}

// Where the file system refuses the lock, the work goes on without it; a
// wait given up ends it.
TEST(DirectoryLockOnSave, RefusedGoesOnWithoutGivenUpStops) {
  TempDir dir;
  for (const int refusal : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    const DirectoryLock lock(dir.file(kStageFileName),
                             [&](SaveStep s) { return s == SaveStep::exclusive ? refusal : 0; });
    EXPECT_EQ(lock.error(), 0) << std::strerror(refusal);
  }
  const DirectoryLock givenup(dir.file(kStageFileName), [](SaveStep) { return ECANCELED; });
  EXPECT_EQ(givenup.error(), ECANCELED);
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
      const int error = replacefile(dir.file(kStageFileName), content('n', 300), Staging::unnamed,
                                    [&](SaveStep s) {
                                      given = given || s == at;
                                      return given ? ECANCELED : 0;
                                    });
      ::chmod(dir.path().c_str(), 0755);
      if (dirmode == 0555 && at != SaveStep::open) continue;  // never reaches those steps
      EXPECT_EQ(error, ECANCELED);
      EXPECT_EQ(dir.read(kStageFileName), oldbytes);
      EXPECT_EQ(dir.names(), Names{kStageFileName});
    }
  }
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
