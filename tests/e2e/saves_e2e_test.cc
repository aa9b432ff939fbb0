// No mark is lost in silence: two runs in one directory, files that cannot
// be read in full, interrupted calls, limits, links and stop signals during
// a save, each as a user meets it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"
#include "tests/e2e/shellrun.h"

namespace kvstage::e2e {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";
constexpr int kMaxLevels = 32767;  // the most the level list holds
constexpr char kClosing[] = "Krivolan Stage Selection Aborted.\r\n";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Whether strace can run a program here and trace it (a container may not
// allow tracing).
bool cantrace() {
  static const bool can =
      access(kStrace, X_OK) == 0 && std::system("/usr/bin/strace -qq -o /dev/null true") == 0;
  return can;
}

// Whether strace may attach to a run that is not its own child: where Yama
// restricts tracing, only root may.
bool canattach() {
  std::ifstream in("/proc/sys/kernel/yama/ptrace_scope");
  int scope = 0;
  return cantrace() && (geteuid() == 0 || !(in >> scope) || scope == 0);
}

// The leak checker cannot run in a process that strace traces.
Options traceable(Options o) {
  o.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
  return o;
}

std::string warning(int error) {
  return "kvstage: the marks could not be saved in kvstage.stg: " +
         std::string(std::strerror(error)) + "\n";
}

// A stage mark file with these marks for the directory's levels, in its order.
std::string markfile(const GameDir& dir, const std::set<int>& marked) {
  std::string bytes;
  int num = 0;
  for (const auto& name : dir.order()) {
    bytes += std::string(1, marked.count(++num) != 0 ? '\1' : '\0') + name + "\r\n";
  }
  return bytes + "!";
}

// One run on 50 rows: waits for the screen, toggles levels, leaves with Esc.
class OneRun {
 public:
  explicit OneRun(Options o) : session_(std::move(o)) {}
  explicit OneRun(const GameDir& dir) : OneRun(selector(dir)) {}

  bool ready() {
    const bool ok = waitready(session_, layout_);
    EXPECT_TRUE(ok) << session_.stderrtext() << session_.screendump();
    return ok;
  }
  std::string markof(int num) const { return e2e::markof(session_, layout_, num); }
  void toggle(int num) { togglemark(session_, layout_, num); }
  // Esc, and the status it ends with.
  int leave() {
    session_.send(keys::esc);
    const auto status = session_.waitexit();
    EXPECT_TRUE(status.has_value()) << session_.screendump();
    if (!status) return -1;
    EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
    return status->exited ? status->code : 128 + status->signal;
  }
  Session& session() { return session_; }

 private:
  Layout layout_{50};
  Session session_;
};

// A process that holds a directory's lock until it is killed, at the end of
// the scope.
struct LockHolder {
  pid_t pid = -1;
  LockHolder() = default;
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// Starts a process of user that locks dir as flock(1) does and waits to be
// killed; returns once the lock is held.
void holdlock(const OtherUser& user, const GameDir& dir, LockHolder& holding) {
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  const pid_t lock = fork();
  ASSERT_GE(lock, 0);
  if (lock == 0) {
    const int fd = setgid(user.gid) == 0 && setuid(user.uid) == 0
                       ? open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)
                       : -1;
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(held[1], "h", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  holding.pid = lock;
  close(held[1]);
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1) << "the other user could not lock the directory";
  close(held[0]);
}

// ---- Two runs in one directory -------------------------------------------

// Each run marks its own level, or both the same one; whichever leaves
// first, the next run finds every mark that was set.
TEST(TwoRuns, InOneDirectoryKeepEachOthersMarks) {
  const struct {
    const char* what;
    std::set<int> before;
    std::vector<int> first, second;  // levels toggled by each run
    std::set<int> after;
  } cases[] = {
      {"different levels", {}, {3}, {5}, {3, 5}},
      {"the same level marked by both", {}, {4}, {4}, {4}},
      {"one clears a mark, the other marks another", {2}, {2}, {6}, {6}},
      {"both clear the same mark", {2, 7}, {2}, {2}, {7}},
  };
  for (const auto& c : cases) {
    for (const bool firstleavesfirst : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (firstleavesfirst ? ", in order" : ", in reverse"));
      GameDir dir(GameDir::numbered(8));
      dir.add("kvstage.stg", markfile(dir, c.before));
      OneRun first(dir);
      OneRun second(dir);
      ASSERT_TRUE(first.ready() && second.ready());
      for (const int n : c.first) first.toggle(n);
      for (const int n : c.second) second.toggle(n);
      if (firstleavesfirst) {
        EXPECT_EQ(first.leave(), 147);
        EXPECT_EQ(second.leave(), 147);
      } else {
        EXPECT_EQ(second.leave(), 147);
        EXPECT_EQ(first.leave(), 147);
      }
      EXPECT_EQ(dir.read("kvstage.stg"), markfile(dir, c.after));
      OneRun next(dir);
      ASSERT_TRUE(next.ready());
      for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(next.markof(n), c.after.count(n) != 0 ? "R" : " ") << "level " << n;
      }
      EXPECT_EQ(next.leave(), 147);
    }
  }
}

// ---- Files not read in full ------------------------------------------------

// A stage mark file that cannot be read to its end is never written back,
// marks changed or not; when they changed, one line says so. Lines of level
// files past the most the list holds stay whatever the run changed.
TEST(NotReadInFull, TheFileIsLeftAsItWasAndLinesPastTheListStay) {
  const passwd* nobody = getpwnam("nobody");
  struct Case {
    const char* what;
    int levels;
    int error;  // in the warning; 0: none is due
    bool press;
  };
  const Case cases[] = {
      {"a read error", 4, EIO, true},
      {"a read error, nothing pressed", 4, 0, false},
      {"write permission only", 4, EACCES, true},
      {"past the read limit", 4, EFBIG, true},
      {"more levels than the list holds", 40000, 0, false},
      {"more levels than the list holds, a mark cleared", 40000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool otheruser = c.error == EACCES;
    if (otheruser && (geteuid() != 0 || nobody == nullptr)) {
      std::printf("skipped %s: needs root and a user nobody\n", c.what);
      continue;
    }
    GameDir dir(GameDir::numbered(c.levels));
    std::string before;
    if (c.error == EFBIG) {
      before = markfile(dir, {1, 3});
      before.pop_back();
      before.resize(1 << 20, ' ');
      before += std::string("\1") + dir.order()[1] + "\r\n!";
    } else {
      std::set<int> all;
      for (int n = 1; n <= c.levels; ++n) all.insert(n);
      before = markfile(dir, all);
    }
    dir.add("kvstage.stg", before);
    const std::string file = dir.path() + "/kvstage.stg";
    Options o = traceable(selector(dir));
    const bool readerror = std::string(c.what).find("read error") != std::string::npos;
    if (readerror && !cantrace()) {
      std::printf("skipped %s: strace cannot trace here\n", c.what);
      continue;
    }
    if (readerror) {
      o.program = kStrace;
      o.args = {"-qq",         "-f", "-o",         "/dev/null", "-P",
                file,          "-e", "trace=read", "-e",        "inject=read:error=EIO",
                KVSTAGE_BINARY};
    }
    if (otheruser) {
      ASSERT_EQ(chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(chmod(file.c_str(), 0200), 0);
      o.program = "/usr/bin/setpriv";
      o.args = {"--reuid=" + std::to_string(nobody->pw_uid),
                "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", KVSTAGE_BINARY};
    }
    {
      OneRun run(o);
      ASSERT_TRUE(run.ready());
      if (c.press) run.toggle(2);
      EXPECT_EQ(run.leave(), 147);
      EXPECT_EQ(run.session().stderrtext(), c.error != 0 ? warning(c.error) : "");
      EXPECT_EQ(run.session().stdoutbytes(), kClosing);
    }
    chmod(file.c_str(), 0644);
    if (c.levels > kMaxLevels && c.press) {
      // Read in full: saved, the lines past the list's end kept as they were.
      std::set<int> all;
      for (int n = 1; n <= c.levels; ++n) all.insert(n);
      all.erase(2);
      EXPECT_TRUE(dir.read("kvstage.stg") == markfile(dir, all)) << "lines were lost";
    } else {
      EXPECT_TRUE(dir.read("kvstage.stg") == before) << "the file changed";
    }
  }
}

// ---- Interrupted calls -------------------------------------------------------

// The calls a save makes on the file system: staged, and rewritten in place.
const struct SaveCall {
  const char* name;
  bool staged;
  bool inplace;
} kSaveCalls[] = {
    {"flock", true, true}, {"openat", true, true},   {"newfstatat", true, true},
    {"read", true, true},  {"pwrite64", true, true}, {"fchmod", true, false},
    {"fsync", true, true}, {"linkat", true, false},  {"renameat", true, false},
    {"close", true, true},
};

pid_t spawn(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Another user holds the game directory's lock, as `flock -x DIR sleep`
// does: any user who can read it can. The player's save waits at most 2 s
// for it and then goes on; a plain Esc has nothing to write and waits for
// nothing.
TEST(LockHeldByAnotherUser, StallsNoSave) {
  const auto player = otheruser("nobody");
  const auto holder = otheruser("daemon");
  if (!player || !holder) GTEST_SKIP() << "needs root, the users nobody and daemon, and setpriv";
  GameDir dir(GameDir::numbered(3));
  GameDir state({});
  for (const GameDir* d : {&dir, &state}) {
    ASSERT_EQ(chown(d->path().c_str(), player->uid, player->gid), 0);
    ASSERT_EQ(chmod(d->path().c_str(), 0755), 0);
  }
  dir.add("kvstage.stg", markfile(dir, {}));
  const std::string file = dir.path() + "/kvstage.stg";
  ASSERT_EQ(chown(file.c_str(), player->uid, player->gid), 0);
  // The holder: a process of the other user that holds the directory's lock.
  LockHolder holding;
  ASSERT_NO_FATAL_FAILURE(holdlock(*holder, dir, holding));
  Options o = asuser(*player, selector(dir));
  o.env = {{"XDG_STATE_HOME", state.path()}};
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  {
    OneRun plain(o);
    ASSERT_TRUE(plain.ready());
    plain.session().settle();
    const auto sent = Clock::now();
    EXPECT_EQ(plain.leave(), 147);
    EXPECT_LT(Clock::now() - sent, Millis{1000}) << "a plain Esc waited for the lock";
    EXPECT_EQ(plain.session().stderrtext(), "");
  }
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  {
    OneRun marked(o);
    ASSERT_TRUE(marked.ready());
    marked.toggle(2);
    const auto sent = Clock::now();
    EXPECT_EQ(marked.leave(), 147);
    const auto took = Clock::now() - sent;
    EXPECT_LT(took, Millis{3000}) << "the save waited too long for the lock";
    EXPECT_GE(took, Millis{1900}) << "the save did not wait: was the lock held?";
    EXPECT_EQ(marked.session().stderrtext(), "");
  }
  EXPECT_EQ(dir.read("kvstage.stg"), markfile(dir, {2})) << "the mark saved";
}

// A user's runs in one game directory save one at a time through a lock of
// the user's own, which no other user can hold: two runs of one user that
// mark different levels and leave at once keep both marks, while another
// user holds the directory's lock, and in a game directory the user cannot
// write, whether or not the state copy is there when the runs start.
TEST(TwoRunsOfOneUser, KeepBothMarksWhoeverHoldsTheDirectorysLock) {
  const auto player = otheruser("nobody");
  const auto holder = otheruser("daemon");
  if (!player || !holder) GTEST_SKIP() << "needs root, the users nobody and daemon, and setpriv";
  const struct {
    const char* what;
    bool writable;  // the player may write the game directory
    bool copy;      // a state copy is there before the two runs start
  } cases[] = {
      {"another user holds the directory's lock", true, false},
      {"a directory the player cannot write, no state copy yet", false, false},
      {"a directory the player cannot write, a state copy there", false, true},
  };
  for (const auto& c : cases) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE(std::string(c.what) + ", attempt " + std::to_string(attempt + 1));
      GameDir dir(GameDir::numbered(8));
      GameDir state({});
      ASSERT_EQ(chown(state.path().c_str(), player->uid, player->gid), 0);
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      dir.add("kvstage.stg", markfile(dir, {}));
      const std::string file = dir.path() + "/kvstage.stg";
      if (c.writable) {
        ASSERT_EQ(chown(dir.path().c_str(), player->uid, player->gid), 0);
        ASSERT_EQ(chown(file.c_str(), player->uid, player->gid), 0);
      }
      Options o = asuser(*player, selector(dir));
      o.env = {{"XDG_STATE_HOME", state.path()}};
      std::set<int> marked = {3, 5};
      if (c.copy) {
        OneRun first(o);
        ASSERT_TRUE(first.ready());
        first.toggle(7);
        EXPECT_EQ(first.leave(), 147);
        marked.insert(7);
      }
      // The holder: a process of the other user that holds the directory's lock.
      LockHolder holding;
      ASSERT_NO_FATAL_FAILURE(holdlock(*holder, dir, holding));
      {
        OneRun a(o);
        OneRun b(o);
        ASSERT_TRUE(a.ready() && b.ready());
        a.toggle(3);
        b.toggle(5);
        // Both leave at once.
        a.session().send(keys::esc);
        b.session().send(keys::esc);
        for (OneRun* run : {&a, &b}) {
          const auto status = run->session().waitexit(std::chrono::seconds(30));
          ASSERT_TRUE(status.has_value());
          EXPECT_EQ(status->code, 147);
          EXPECT_EQ(run->session().stderrtext(), "");
        }
      }
      OneRun next(o);
      ASSERT_TRUE(next.ready());
      for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(next.markof(n), marked.count(n) != 0 ? "R" : " ") << "level " << n;
      }
      EXPECT_EQ(next.leave(), 147);
      if (c.writable) {
        EXPECT_EQ(dir.read("kvstage.stg"), markfile(dir, marked));
      }
    }
  }
}

// The last level played is a convenience: it is put into place whole, by a
// rename or, where it is new, a link, without waiting for the disk. Here the
// marks have nothing to write, so no fsync at all is made between Enter and
// the game.
TEST(LastLevel, IsRenamedIntoPlaceWithoutFsync) {
  if (!cantrace()) GTEST_SKIP() << "strace cannot run here";
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  GameDir state({});
  placegame(dir);
  dir.add("kvstage.stg", markfile(dir, {}));
  const GameDir logs({});
  const std::string log = logs.path() + "/strace.log";
  Options o = traceable(selector(dir));
  o.env.emplace_back("XDG_STATE_HOME", state.path());
  o.program = kStrace;
  o.args = {"-qq",         "-f", "-o", log, "-e", "trace=fsync,fdatasync,renameat,renameat2,linkat",
            KVSTAGE_BINARY};
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("2");
  ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
  s.send(keys::enter);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 0) << s.stderrtext();
  EXPECT_EQ(gamearguments(dir), (std::vector<std::string>{"-dat", dir.order()[1]}));
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(".last\""), std::string::npos) << "not put into place\n" << text.str();
  EXPECT_EQ(text.str().find("sync("), std::string::npos) << text.str();
}

// A game directory the player may enter but not read (0311): row 4 says
// why, Esc leaves, and the stage mark file is not touched.
TEST(UnreadableGameDirectory, SaysWhyAndTouchesNothing) {
  const auto player = otheruser("nobody");
  if (!player) GTEST_SKIP() << "needs root, a user nobody and setpriv";
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  const std::string marks = markfile(dir, {1});
  dir.add("kvstage.stg", marks);
  ASSERT_EQ(chmod(dir.path().c_str(), 0311), 0);
  const std::string file = dir.path() + "/kvstage.stg";
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  Session s(asuser(*player, selector(dir)));
  const std::string line =
      std::string("kvstage cannot read this directory: ") + std::strerror(EACCES);
  ASSERT_TRUE(s.waitfortext(4, line)) << s.stderrtext() << s.screendump();
  ASSERT_TRUE(s.waitfor([&] { return s.row(l.height) == kLastHelpLine; })) << s.screendump();
  EXPECT_EQ(s.text(1, 4, static_cast<int>(line.size()) + 6), line + std::string(6, ' '));
  EXPECT_EQ(s.cell(1, 4).fgindex, kLightRed);
  EXPECT_EQ(s.cell(static_cast<int>(line.size()), 4).fgindex, kLightRed);
  leavewithesc(s);
  EXPECT_EQ(s.stderrtext(), "");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(dir.read("kvstage.stg"), marks);
}

bool traced(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::stoi(line.substr(10)) != 0;
  }
  return false;
}

// strace attached to a waiting run makes every other call of one kind fail
// with EINTR, from the key that ends the run to its exit: the save is whole
// each time, as if nothing had happened.
TEST(Interrupted, EveryCallOfTheSaveIsMadeAgain) {
  if (!canattach()) GTEST_SKIP() << "strace cannot attach to a running program here";
  for (const mode_t dirmode : {0755, 0555}) {
    for (const SaveCall& save : kSaveCalls) {
      const char* call = save.name;
      SCOPED_TRACE(std::string(call) + (dirmode == 0555 ? ", rewritten in place" : ""));
      GameDir dir(GameDir::numbered(6));
      dir.add("kvstage.stg", markfile(dir, {1, 4}));
      chmod(dir.path().c_str(), dirmode);
      const GameDir logs({});  // of its own: other runs of the tests may run meanwhile
      const std::string log = logs.path() + "/strace.log";
      OneRun run(traceable(selector(dir)));
      ASSERT_TRUE(run.ready());
      run.toggle(2);
      // write is traced too, and the resize makes the run write to the
      // pipe that wakes it: once that shows, strace traces the run.
      const pid_t strace =
          spawn({kStrace, "-qq", "-o", log, "-p", std::to_string(run.session().pid()), "-e",
                 std::string("trace=write,") + call, "-e",
                 std::string("inject=") + call + ":error=EINTR:when=1+2"});
      ASSERT_TRUE(run.session().waitfor([&] { return traced(run.session().pid()); }))
          << "strace did not attach";
      run.session().resize(51, 80);
      ASSERT_TRUE(run.session().waitfor([&] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("write(") != std::string::npos;
      })) << "strace traced nothing";
      EXPECT_EQ(run.leave(), 147);
      int status = 0;
      waitpid(strace, &status, 0);
      chmod(dir.path().c_str(), 0755);
      EXPECT_EQ(run.session().stderrtext(), "");
      EXPECT_EQ(dir.read("kvstage.stg"), markfile(dir, {1, 2, 4}));
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      size_t at = 0;
      int injected = 0;
      for (; (at = text.str().find("(INJECTED)", at)) != std::string::npos; ++at) ++injected;
      EXPECT_EQ(injected > 0, dirmode == 0555 ? save.inplace : save.staged)
          << injected << " calls interrupted";
    }
  }
}

// From the start, every other call on the game directory or a file in it
// that strace can tell by its descriptor fails with EINTR: the level list,
// the remembered marks and the save come out as without it.
TEST(Interrupted, EveryCallOfTheLoadIsMadeAgain) {
  if (!cantrace()) GTEST_SKIP() << "strace cannot trace here";
  GameDir dir(GameDir::numbered(300));
  dir.add("kvstage.stg", markfile(dir, {1, 4, 300}));
  const std::string calls = "getdents64,read,newfstatat,fstat,flock,pwrite64,fsync";
  Options o = traceable(selector(dir));
  o.program = kStrace;
  const GameDir logs({});  // of its own: other runs of the tests may run meanwhile
  const std::string log = logs.path() + "/strace.log";
  o.args = {"-qq",         "-f",
            "-o",          log,
            "-P",          dir.path(),
            "-P",          dir.path() + "/kvstage.stg",
            "-e",          "trace=" + calls,
            "-e",          "inject=" + calls + ":error=EINTR:when=1+2",
            KVSTAGE_BINARY};
  OneRun run(o);
  ASSERT_TRUE(run.ready());
  for (const int n : {1, 4}) EXPECT_EQ(run.markof(n), "R") << "level " << n;
  run.session().send("300");
  ASSERT_TRUE(waitfield(run.session(), Layout(50), 300)) << "not every level was listed";
  run.toggle(2);
  EXPECT_EQ(run.leave(), 147);
  EXPECT_EQ(run.session().stderrtext(), "");
  EXPECT_EQ(dir.read("kvstage.stg"), markfile(dir, {1, 2, 4, 300}));
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  for (const char* call : {"getdents64(", "read("}) {
    const size_t at = text.str().find(call);
    EXPECT_TRUE(at != std::string::npos && text.str().find("(INJECTED)", at) != std::string::npos)
        << call << " was never interrupted";
  }
}

// ---- Limits of the platform ----------------------------------------------------

// Under an address-space limit the run either works, or ends with one line
// and status 1; the terminal is given back and the file is never cut short.
TEST(OutOfMemory, EndsWithAMessageAndStatusOneAndLosesNoMark) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than any limit here";
  int nomemory = 0;
  int worked = 0;
  for (int kib = 6 * 1024; kib <= 10 * 1024; kib += 64) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    GameDir dir(GameDir::numbered(6));
    std::string before = markfile(dir, {1, 4});
    before.pop_back();
    before.resize((1 << 20) - 100, ' ');  // as much as can be read
    before += "!";
    dir.add("kvstage.stg", before);
    Session s(shellrun(dir, "xterm-256color", "ulimit -v " + std::to_string(kib)));
    const Layout layout(50);
    bool shown = false;
    s.waitfor([&] {
      shown = s.row(layout.height) == kLastHelpLine;
      return shown || s.row(s.cursor().second).find(kAfterMarker) != std::string::npos;
    });
    if (shown) {
      s.send("2R");
      s.send(keys::esc);
    }
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << s.screendump();
    expectgivenback(s, dir);
    const std::string stderrtext = s.stderrtext();
    const std::string after = dir.read("kvstage.stg");
    // Too little to load the program at all, as the loader says in its words:
    // no room to map a library, or none for the first thread's own data.
    const bool unloaded =
        stderrtext.find("error while loading shared libraries") != std::string::npos ||
        stderrtext.find("cannot allocate TLS data structures") != std::string::npos;
    if (status->code == 127 && unloaded) {
      EXPECT_TRUE(after == before);
    } else if (status->code == 1) {
      ++nomemory;
      EXPECT_EQ(stderrtext, "kvstage: out of memory\n");
      EXPECT_TRUE(after == before) << "changed by a run that ran out of memory";
    } else {
      ++worked;
      EXPECT_EQ(status->code, 147) << stderrtext;
      // Either saved with the new mark, or left alone with a word.
      if (stderrtext.empty()) {
        EXPECT_EQ(after, markfile(dir, {1, 2, 4}));
      } else {
        EXPECT_EQ(stderrtext, warning(ENOMEM));
        EXPECT_TRUE(after == before);
      }
    }
  }
  EXPECT_GT(nomemory, 0) << "no limit was low enough";
  EXPECT_GT(worked, 0) << "no limit was high enough";
}

// A file size limit makes the save fail: the warning, and Esc's status and
// closing line.
TEST(FileSizeLimit, IsAFailedSaveWithEscsStatus) {
  GameDir dir(GameDir::numbered(200));
  const std::string before = std::string("\1") + dir.order()[0] + "\r\n!";  // the rest are new
  dir.add("kvstage.stg", before);
  Session s(shellrun(dir, "xterm-256color", "ulimit -f 2"));  // 1 KiB in 512-byte blocks
  const Layout layout(50);
  ASSERT_TRUE(waitready(s, layout)) << s.stderrtext() << s.screendump();
  s.send("2R");
  s.send(keys::esc);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 147);
  expectgivenback(s, dir);
  EXPECT_EQ(s.stderrtext(), warning(EFBIG));
  EXPECT_EQ(s.stdoutbytes(), kClosing);
  EXPECT_EQ(dir.read("kvstage.stg"), before);
}

// ---- Links and names ---------------------------------------------------------

// In a directory without write bits the file would be rewritten in place;
// with another name it is left alone, by root too, and the user told.
TEST(HardLink, IsNeverRewrittenInPlace) {
  // Where no state copy can be made the marks are lost, and the reason said;
  // otherwise they are kept in the state copy.
  for (const bool statecopy : {false, true}) {
    SCOPED_TRACE(statecopy ? "a state directory" : "none");
    GameDir dir(GameDir::numbered(3));
    GameDir elsewhere({});
    GameDir state({});
    state.add("file");
    const std::string before = markfile(dir, {1});
    dir.add("kvstage.stg", before);
    ASSERT_EQ(link((dir.path() + "/kvstage.stg").c_str(), (elsewhere.path() + "/other").c_str()),
              0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    Options o = selector(dir);
    o.env = {{"XDG_STATE_HOME", state.path() + (statecopy ? "" : "/file")}};
    std::string said;
    {
      OneRun run(o);
      ASSERT_TRUE(run.ready());
      run.toggle(2);
      EXPECT_EQ(run.leave(), 147);
      said = run.session().stderrtext();
    }
    chmod(dir.path().c_str(), 0755);
    // Both places say why they refused the marks.
    const std::string both = "kvstage: the marks could not be saved in kvstage.stg: " +
                             std::string(std::strerror(EMLINK)) + ", nor in " + state.path() +
                             "/file/kvstage/";
    if (statecopy) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said.substr(0, both.size()), both);
      const std::string tail = ".stg: " + std::string(std::strerror(ENOTDIR)) + "\n";
      EXPECT_TRUE(said.size() > tail.size() && said.substr(said.size() - tail.size()) == tail)
          << said;
    }
    EXPECT_EQ(elsewhere.read("other"), before);
    EXPECT_EQ(dir.read("kvstage.stg"), before);
  }
}

// Twin files whose names differ only in letter case keep their own marks
// from one run to the next.
TEST(TwinNames, KeepTheirOwnMarks) {
  GameDir dir({"LEVEL1.DAT", "level1.dat"});
  const std::vector<std::string> order = dir.order();
  std::string file;
  for (const auto& name : order) {
    file += std::string(1, name == "level1.dat" ? '\1' : '\0') + name + "\r\n";
  }
  file += "!";
  dir.add("kvstage.stg", file);
  for (int runs = 0; runs < 2; ++runs) {
    OneRun run(dir);
    ASSERT_TRUE(run.ready());
    for (int n = 1; n <= 2; ++n) {
      EXPECT_EQ(run.markof(n), order[n - 1] == "level1.dat" ? "R" : " ") << order[n - 1];
    }
    EXPECT_EQ(run.leave(), 147);
    EXPECT_EQ(dir.read("kvstage.stg"), file);
  }
}

// ---- Stop signals during a save ----------------------------------------------

// The system call the process pid is in, or -1.
long syscallof(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return in ? number : -1;
}

// A save held up by a slow file system (each fsync delayed by strace) is given
// up at a second stop signal: the old file whole, the terminal given back, the
// status that of the first signal, which started the save.
TEST(SecondStopSignal, GivesASlowSaveUp) {
  if (!cantrace()) GTEST_SKIP() << "strace cannot trace here";
  const struct {
    const char* what;
    int first;
    int second;  // 0: none
  } cases[] = {
      {"Ctrl-C twice", SIGINT, SIGINT},
      {"INT then TERM", SIGINT, SIGTERM},
      {"TERM once: the save goes on", SIGTERM, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir(GameDir::numbered(4));
    const std::string before = markfile(dir, {1});
    dir.add("kvstage.stg", before);
    const GameDir logs({});  // of its own: other runs of the tests may run meanwhile
    const std::string log = logs.path() + "/strace.log";
    Options o = traceable(selector(dir));
    o.program = kStrace;
    o.args = {"-qq",         "-f",
              "-I",          "never",
              "-o",          log,
              "-e",          "trace=fsync,linkat,renameat,renameat2",
              "-e",          "inject=fsync:delay_enter=2s",
              KVSTAGE_BINARY};
    OneRun run(o);
    ASSERT_TRUE(run.ready());
    run.toggle(2);
    const pid_t pid = childof(run.session(), run.session().pid());
    ASSERT_GT(pid, 0);
    kill(pid, c.first);
    ASSERT_TRUE(run.session().waitfor([&] { return syscallof(pid) == SYS_fsync; }))
        << "the save never came to fsync";
    if (c.second != 0) kill(pid, c.second);
    const auto status = run.session().waitexit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 128 + c.first);
    EXPECT_FALSE(run.session().altscreen());
    EXPECT_EQ(modestring(run.session().modes()), modestring(run.session().startmodes()));
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    if (c.second != 0) {
      EXPECT_EQ(dir.read("kvstage.stg"), before);
      EXPECT_EQ(text.str().find("rename"), std::string::npos) << text.str();
    } else {
      EXPECT_EQ(dir.read("kvstage.stg"), markfile(dir, {1, 2}));
    }
  }
}

}  // namespace
}  // namespace kvstage::e2e
