#include "catalogue/wholefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "catalogue/markplace.h"
#include "catalogue/stagefile.h"
#include "system/fileio.h"
#include "tests/support/catalogue.h"
#include "tests/support/killedsave.h"
#include "tests/support/savefaults.h"

namespace kvstage {
namespace {

using test::content;
using test::Names;
using test::ReplaceFile;
using namespace std::string_literals;
using test::statof;
using test::TempDir;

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
    EXPECT_EQ(isstaging(c.name), c.staging) << c.name;
  }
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
      EXPECT_EQ(stg.read().bytes, std::nullopt);
      struct stat st {};
      EXPECT_EQ(openregular(AT_FDCWD, path().c_str(), O_RDONLY, true, &st), -1);
      EXPECT_EQ(errno, std::string(k.kind) == "directory" ? EISDIR : EINVAL);
      const int saved = replacefile(path(), "new!").error;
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
  EXPECT_EQ(stg.read().bytes,
            "\x01"
            "A.DAT\r\n!");
  struct stat st {};
  EXPECT_EQ(openregular(AT_FDCWD, path().c_str(), O_RDONLY, false, &st), -1) << "not followed";
  EXPECT_EQ(errno, ELOOP);
}

// ---- Real failures, injected by strace -----------------------------------------

// An errno by its name, as strace's fault injection takes it.
struct Errno {
  int value;
  const char* name;
};

// The call of a step of the save: its system call and what its call holds.
struct StepCall {
  const char* step;
  const char* syscall;
  const char* holds;
};

// The steps of a save through a staging file, in their order.
std::vector<StepCall> stagingsteps(Staging staging) {
  return {{"stage", "openat", staging == Staging::unnamed ? "O_TMPFILE" : "O_EXCL"},
          {"lock", "flock", "LOCK_NB"},
          {"write", "pwrite64", ""},
          {"keepmode", "fchmod", ""},
          {"sync", "fsync", ""},
          {"link", "linkat", ""},
          {"rename", "renameat", ""}};
}

// Every failure while staging, whatever its errno, ends with the new content:
// the file is then rewritten in place. EINTR only makes the step run again.
TEST_F(ReplaceFile, AnyFailureToStageFallsBackToRewritingInPlace) {
  if (!test::TracedSave::available()) GTEST_SKIP() << "strace cannot trace here";
  const std::string oldbytes = content('o', 300);
  const std::string newbytes = content('n', 500);
  const Errno errors[] = {{EACCES, "EACCES"}, {EPERM, "EPERM"},   {EIO, "EIO"},
                          {ENOSPC, "ENOSPC"}, {EINVAL, "EINVAL"}, {ENAMETOOLONG, "ENAMETOOLONG"},
                          {EXDEV, "EXDEV"},   {EEXIST, "EEXIST"}, {EROFS, "EROFS"},
                          {EINTR, "EINTR"}};
  for (const Staging staging : {Staging::unnamed, Staging::named}) {
    const std::vector<StepCall> steps = stagingsteps(staging);
    for (const StepCall& step : steps) {
      ASSERT_TRUE(dir_.write(kStageFileName, oldbytes, 0640));
      const test::TracedSave save(path(), newbytes, staging);
      const int when = test::firstholding(save.calls(step.syscall), step.holds);
      if (std::string(step.step) == "link" && staging == Staging::named) {
        EXPECT_EQ(when, 0) << "a named staging file is not linked";
        continue;
      }
      ASSERT_NE(when, 0) << step.step;
      for (const Errno& error : errors) {
        SCOPED_TRACE(std::string(staging == Staging::unnamed ? "unnamed " : "named ") + step.step +
                     " " + error.name);
        ASSERT_TRUE(dir_.write(kStageFileName, oldbytes, 0640));
        const ino_t before = statof(path()).st_ino;
        EXPECT_EQ(save.failing(step.syscall, when, error.name), 0);
        EXPECT_EQ(dir_.read(kStageFileName), newbytes);
        EXPECT_EQ(statof(path()).st_mode & 07777, 0640);
        EXPECT_EQ(dir_.names(), Names{kStageFileName}) << "no staging file is left";

        // Which way the content took: a step run again, another name or
        // the named staging file still replace the file as a whole.
        const std::string at = step.step;
        const bool retried =
            error.value == EINTR || (error.value == EEXIST && at == "link") ||
            (error.value == EEXIST && at == "stage" && staging == Staging::named) ||
            (error.value == EINVAL && at == "stage" && staging == Staging::unnamed);
        EXPECT_EQ(statof(path()).st_ino == before, !retried);
      }
    }
  }
}

// A file not there yet is linked into place under its own name, complete,
// with no staging name at all; where its name is taken meanwhile, the save
// replaces that file as it would any other, and no staging file is left.
TEST_F(ReplaceFile, ANewFileIsLinkedIntoPlaceOrReplacesOneMadeMeanwhile) {
  if (!test::TracedSave::available()) GTEST_SKIP() << "strace cannot trace here";
  const std::string newbytes = content('n', 500);
  const test::TracedSave save(path(), newbytes, Staging::unnamed);
  const std::vector<std::string> links = save.calls("linkat");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_NE(links[0].find(std::string("\"") + kStageFileName + "\""), std::string::npos)
      << links[0];
  ASSERT_EQ(::unlink(path().c_str()), 0);
  EXPECT_TRUE(save.calls("renameat").empty()) << "a new file is renamed";
  ASSERT_EQ(::unlink(path().c_str()), 0);
  EXPECT_TRUE(save.calls("flock").empty()) << "a file never named needs no lock";
  ASSERT_EQ(::unlink(path().c_str()), 0);
  EXPECT_EQ(save.failing("linkat", 1, "EEXIST"), 0);
  EXPECT_EQ(dir_.read(kStageFileName), newbytes);
  EXPECT_EQ(dir_.names(), Names{kStageFileName}) << "no staging file is left";
}

// Content made in pieces makes the same file as the whole bytes, staged or,
// in a directory without write bits, rewritten in place; a piece that
// cannot be made leaves the old file.
TEST_F(ReplaceFile, PiecesMakeTheFileTheirBytesMake) {
  const std::string parts[] = {content('a', 70000), "", content('b', 3), content('c', 20000)};
  const std::string whole = parts[0] + parts[1] + parts[2] + parts[3];
  for (const mode_t dirmode : {0755, 0555}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::to_string(dirmode) + (fails ? ", a piece fails" : ""));
      ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
      ASSERT_TRUE(dir_.write(kStageFileName, "old!", 0644));
      ASSERT_EQ(::chmod(dir_.path().c_str(), dirmode), 0);
      const auto pieces = [&](PutPiece put) {
        for (const std::string& part : parts) {
          if (fails && &part == &parts[2]) return Failure{EIO, FailStep::write};
          if (const Failure failed = put(part)) return failed;
        }
        return Failure{};
      };
      const Failure saved = replacefile(path(), Pieces(pieces));
      EXPECT_EQ(saved.error, fails ? EIO : 0);
      EXPECT_EQ(dir_.read(kStageFileName), fails ? "old!" : whole);
      EXPECT_EQ(dir_.names(), Names{kStageFileName}) << "no staging file is left";
    }
  }
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
}

// Rewritten in place, content made in pieces beside the pieces of what the
// file holds, where only marks differ, writes just the changed marks: here
// the file holds another name than the pieces say, which only a rewrite of
// the marks alone leaves as it is. Staged, the content is whole either way.
TEST_F(ReplaceFile, ThePiecesOfTheOldContentLetMarksAloneBeRewritten) {
  const std::string file =
      "\x00"
      "B.DAT\r\n!"s;
  const std::string held =
      "\x00"
      "A.DAT\r\n!"s;
  const std::string now =
      "\x01"
      "A.DAT\r\n!"s;
  const auto pieces = [&](PutPiece put) { return put(now); };
  const auto was = [&](PutPiece put) { return put(held); };
  const Pieces waspieces(was);
  const struct {
    mode_t dirmode;
    const Pieces* was;
    std::string after;
  } cases[] = {
      {0555, &waspieces,
       "\x01"
       "B.DAT\r\n!"s},
      {0555, nullptr, now},
      {0755, &waspieces, now},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dirmode) + (c.was != nullptr ? ", with the old pieces" : ""));
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_TRUE(dir_.write(kStageFileName, file, 0644));
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.dirmode), 0);
    EXPECT_EQ(replacefile(path(), Pieces(pieces), c.was).error, 0);
    EXPECT_EQ(dir_.read(kStageFileName), c.after);
  }
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
}

// Where the new file cannot be given the old mode, the old file is rewritten
// rather than replaced by one with another mode.
TEST_F(ReplaceFile, AModeThatCannotBeKeptMeansRewritingInPlace) {
  if (!test::TracedSave::available()) GTEST_SKIP() << "strace cannot trace here";
  for (const mode_t mode : {0600, 0640, 0604, 0666}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(dir_.write(kStageFileName, "old!", mode));
    const ino_t before = statof(path()).st_ino;
    const test::TracedSave save(path(), "new!", Staging::unnamed);
    EXPECT_EQ(save.failing("fchmod", 1, "EPERM"), 0);
    EXPECT_EQ(statof(path()).st_mode & 07777, mode);
    EXPECT_EQ(statof(path()).st_ino, before);
    EXPECT_EQ(dir_.read(kStageFileName), "new!");
  }
}

// A file system that refuses the staging file's name (as vfat may, with
// EINVAL or ENAMETOOLONG) still gets the marks where the file is writable.
TEST_F(ReplaceFile, ARefusedStagingNameStillSaves) {
  if (!test::TracedSave::available()) GTEST_SKIP() << "strace cannot trace here";
  for (const char* error : {"EINVAL", "ENAMETOOLONG"}) {
    ASSERT_TRUE(dir_.write(kStageFileName, "old!", 0644));
    const test::TracedSave save(path(), "new!", Staging::named);
    const int when = test::firstholding(save.calls("openat"), "O_EXCL");
    ASSERT_TRUE(dir_.write(kStageFileName, "old!", 0644));
    EXPECT_EQ(save.failing("openat", when, error), 0) << error;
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
  if (!test::TracedSave::available()) GTEST_SKIP() << "strace cannot trace here";
  const std::string oldbytes = content('o', 2000);
  const std::string newbytes = content('n', 3000);
  for (const mode_t dirmode : {0755, 0555}) {
    for (const Staging staging : {Staging::unnamed, Staging::named}) {
      std::vector<StepCall> steps = stagingsteps(staging);
      steps.push_back({"reserve", "fallocate", ""});
      steps.push_back({"truncate", "ftruncate", ""});
      for (const StepCall& step : steps) {
        SCOPED_TRACE(std::string(step.step) + (dirmode == 0555 ? " in place" : ""));
        TempDir dir;
        ASSERT_TRUE(dir.write("A.DAT", ""));
        ASSERT_TRUE(dir.write(kStageFileName, oldbytes, 0644));
        ASSERT_EQ(::chmod(dir.path().c_str(), dirmode), 0);
        const test::TracedSave save(dir.file(kStageFileName), newbytes, staging);
        const int when = test::firstholding(save.calls(step.syscall), step.holds);
        ::chmod(dir.path().c_str(), 0755);
        if (when == 0) continue;  // this way of saving makes no such call
        ASSERT_TRUE(dir.write(kStageFileName, oldbytes, 0644));
        ASSERT_EQ(::chmod(dir.path().c_str(), dirmode), 0);
        EXPECT_EQ(save.killedat(step.syscall, when), -1) << "not killed";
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

// ---- Failures in place ------------------------------------------------------

// In place, the room for the new content is reserved before an old byte is
// overwritten: a failure there, or at the first write, leaves the old bytes
// whole; a failure after the writing leaves what reads as the new marks.
TEST_F(ReplaceFile, FailuresInPlaceLeaveTheOldBytesOrTheNew) {
  if (!test::TracedSave::available()) GTEST_SKIP() << "strace cannot trace here";
  const struct {
    const char* step;
    const char* syscall;
    bool keepsold;
  } steps[] = {{"reserve", "fallocate", true},
               {"rewrite", "pwrite64", true},
               {"truncate", "ftruncate", false},
               {"sync", "fsync", false}};
  const struct {
    const char* what;
    size_t oldsize;
    size_t newsize;
  } sizes[] = {{"growing", 3000, 9000}, {"shrinking", 9000, 3000}};
  const struct {
    int value;
    const char* name;
  } errors[] = {{EIO, "EIO"}, {ENOSPC, "ENOSPC"}, {EFBIG, "EFBIG"}, {EINTR, "EINTR"}};
  for (const auto& s : steps) {
    for (const auto& z : sizes) {
      for (const auto& error : errors) {
        SCOPED_TRACE(std::string(s.step) + " " + z.what + " " + error.name);
        ::chmod(dir_.path().c_str(), 0755);
        const std::string oldbytes = content('o', z.oldsize);
        const std::string newbytes = content('n', z.newsize);
        ASSERT_TRUE(dir_.write(kStageFileName, oldbytes, 0640));
        const ino_t before = statof(path()).st_ino;
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
        const test::TracedSave save(path(), newbytes, Staging::unnamed);
        const bool called = !save.calls(s.syscall).empty();
        ::chmod(dir_.path().c_str(), 0755);
        ASSERT_TRUE(dir_.write(kStageFileName, oldbytes, 0640));
        ASSERT_EQ(statof(path()).st_ino, before);
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
        const int result = save.failing(s.syscall, 1, error.name);
        const auto after = dir_.read(kStageFileName);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(statof(path()).st_ino, before) << "rewritten in place";
        if (!called) {
          // Shrinking reserves nothing.
          EXPECT_EQ(std::string(s.step), "reserve");
          EXPECT_EQ(result, 0);
          EXPECT_EQ(after, newbytes);
        } else if (error.value == EINTR) {
          EXPECT_EQ(result, 0);
          EXPECT_EQ(after, newbytes);
        } else if (s.keepsold) {
          EXPECT_EQ(result, error.value);
          EXPECT_EQ(after, oldbytes);
        } else {
          EXPECT_EQ(result, error.value);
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
  if (!test::TracedSave::available()) GTEST_SKIP() << "strace cannot trace here";
  for (int killat = 0; killat <= 3; ++killat) {
    SCOPED_TRACE("killed before write " + std::to_string(killat + 1));
    TempDir dir;
    ASSERT_TRUE(dir.write(kStageFileName, was, 0644));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const test::TracedSave save(dir.file(kStageFileName), now, Staging::unnamed, was);
    // Three marks change: three writes, and a kill at a fourth never comes.
    const int ended = save.killedat("pwrite64", killat + 1);
    const bool finished = ended != -1;
    const int status = finished ? 0 : 1;
    const int writes = finished ? 3 : killat;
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
      EXPECT_EQ(ended, 0);
      EXPECT_EQ(status, 0);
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
