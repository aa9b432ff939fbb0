// Kills a process that saves the stage mark file over and over, at random
// moments, many times, and counts what each kill left: the old marks, the
// new ones or a mix, and staging files before and after the start-up of the
// next run. Run by hand:
//   savecrash [kills] [seconds] [directory]
// (defaults 1000 kills, at most 60 s, in $TMPDIR or /tmp). Ends with status
// 1 when a kill left a mix, or a staging file survived a start-up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "catalogue/replacefile.h"
#include "catalogue/stagefile.h"
#include "tests/support/catalogue.h"

namespace {

using kvstage::Staging;

struct Tally {
  int kills = 0;
  int old = 0;
  int fresh = 0;
  int mixed = 0;
  int stagingleft = 0;   // a staging file beside the marks after the kill
  int stagingafter = 0;  // one still there after the next start-up
};

int stagingfiles(const kvstage::test::TempDir& dir) {
  int n = 0;
  for (const auto& name : dir.names()) n += kvstage::isstagingname(name);
  return n;
}

// One kill of a child that saves a and b in turn; true when it could be run.
bool killonce(Staging staging, int delayus, Tally& t) {
  const std::string a = std::string(4000, 'a') + "!";
  const std::string b = std::string(6000, 'b') + "!";
  const kvstage::test::TempDir dir;
  if (!dir.ok() || !dir.write("A.DAT", "") || !dir.write(kvstage::kStageFileName, a)) {
    return false;
  }
  int ready[2];
  if (pipe(ready) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(ready[0]);
    (void)write(ready[1], "r", 1);
    for (int n = 0;; ++n) {
      kvstage::replacefile(dir.file(kvstage::kStageFileName), n % 2 == 0 ? b : a, staging);
    }
  }
  close(ready[1]);
  char c = 0;
  (void)read(ready[0], &c, 1);
  close(ready[0]);
  usleep(static_cast<useconds_t>(delayus));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);

  ++t.kills;
  const auto bytes = dir.read(kvstage::kStageFileName);
  t.old += bytes == a;
  t.fresh += bytes == b;
  t.mixed += bytes != a && bytes != b;
  t.stagingleft += stagingfiles(dir) > 0;
  kvstage::test::startin(dir);
  t.stagingafter += stagingfiles(dir) > 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int kills = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const char* tmp = std::getenv("TMPDIR");
  const std::string root = argc > 3 ? argv[3] : (tmp != nullptr ? tmp : "/tmp");

  setenv("TMPDIR", root.c_str(), 1);  // where each game directory is made

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay(0, 5000);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  Tally unnamed;
  Tally named;
  for (int i = 0; i < kills && std::chrono::steady_clock::now() < deadline; ++i) {
    const bool odd = i % 2 != 0;
    if (!killonce(odd ? Staging::named : Staging::unnamed, delay(random), odd ? named : unnamed)) {
      std::fprintf(stderr, "savecrash: cannot set up a game directory in %s\n", root.c_str());
      return 2;
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-8s %7s %7s %7s %7s %14s %14s\n", "staging", "kills", "old", "new", "mixed",
              "staging left", "after start");
  for (const auto& [name, t] : {std::pair{"unnamed", unnamed}, std::pair{"named", named}}) {
    std::printf("%-8s %7d %7d %7d %7d %14d %14d\n", name, t.kills, t.old, t.fresh, t.mixed,
                t.stagingleft, t.stagingafter);
  }
  std::printf("%.1f s in %s\n", elapsed, root.c_str());
  const bool whole = unnamed.mixed + named.mixed + unnamed.stagingafter + named.stagingafter == 0;
  return whole ? 0 : 1;
}
