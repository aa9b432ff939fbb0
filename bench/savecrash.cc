// Kills a process that saves the stage mark file over and over, at random
// moments, many times, and counts what each kill left: the old marks, the
// new ones or a mix, and staging files before and after the start-up of the
// next run. Saves are staged (unnamed and named staging files) or, in a
// directory without write bits, rewritten in place: there the marks of the
// same names change in place, or the names change too. Run by hand:
//   savecrash [kills] [seconds] [directory]
// (defaults 1000 kills of each kind, at most 60 s, in $TMPDIR or /tmp).
// Ends with status 1 when a kill left a mix where old-or-new is promised (on
// staging, and in place where only marks change, where a mix is a file whose
// every line is whole and each mark old or new), or a staging file survived a
// start-up.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "catalogue/stagefile.h"
#include "catalogue/wholefile.h"
#include "tests/support/catalogue.h"
#include "tests/support/killedsave.h"

namespace {

using kvstage::Staging;

enum class Kind { unnamed, named, samenames, othernames };

const char* nameof(Kind k) {
  switch (k) {
    case Kind::unnamed:
      return "unnamed";
    case Kind::named:
      return "named";
    case Kind::samenames:
      return "in place, same names";
    case Kind::othernames:
      return "in place, names changed";
  }
  return "?";
}

struct Tally {
  int kills = 0;
  int old = 0;
  int fresh = 0;
  int mixed = 0;         // neither old nor new
  int invalid = 0;       // not every line whole with each mark old or new
  int stagingleft = 0;   // a staging file beside the marks after the kill
  int stagingafter = 0;  // one still there after the next start-up
};

int stagingfiles(const kvstage::test::TempDir& dir) {
  int n = 0;
  for (const auto& name : dir.names()) n += kvstage::isstaging(name);
  return n;
}

// A stage mark file of n levels named prefix0.DAT, prefix1.DAT, ..., every
// `every`-th one marked.
std::string stagefile(int n, const std::string& prefix, int every) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    bytes += std::string(1, i % every == 0 ? '\1' : '\0') + prefix + std::to_string(i) + ".DAT\r\n";
  }
  return bytes + "!";
}

// Each byte is the old one or the new one, where both have the same size: the
// same names, every line whole, each mark old or new.
bool marksoldornew(const std::string& bytes, const std::string& a, const std::string& b) {
  if (bytes.size() != a.size() || a.size() != b.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != a[i] && bytes[i] != b[i]) return false;
  }
  return true;
}

// One kill of a child that saves a and b in turn; true when it could be run.
bool killonce(Kind kind, int delayus, Tally& t) {
  const bool inplace = kind == Kind::samenames || kind == Kind::othernames;
  const std::string a = inplace ? stagefile(300, "L", 2) : std::string(4000, 'a') + "!";
  const std::string b = kind == Kind::samenames    ? stagefile(300, "L", 3)
                        : kind == Kind::othernames ? stagefile(400, "M", 3)
                                                   : std::string(6000, 'b') + "!";
  const Staging staging = kind == Kind::named ? Staging::named : Staging::unnamed;
  const kvstage::test::TempDir dir;
  if (!kvstage::test::killwhilesaving(dir, a, b, staging, std::chrono::microseconds(delayus),
                                      inplace)) {
    return false;
  }

  ++t.kills;
  const auto bytes = dir.read(kvstage::kStageFileName);
  t.old += bytes == a;
  t.fresh += bytes == b;
  const bool mixed = bytes != a && bytes != b;
  t.mixed += mixed;
  t.invalid += mixed && !(bytes && marksoldornew(*bytes, a, b));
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
  const Kind kinds[] = {Kind::unnamed, Kind::named, Kind::samenames, Kind::othernames};
  Tally tallies[4];
  for (int i = 0; i < 4 * kills && std::chrono::steady_clock::now() < deadline; ++i) {
    if (!killonce(kinds[i % 4], delay(random), tallies[i % 4])) {
      std::fprintf(stderr, "savecrash: cannot set up a game directory in %s\n", root.c_str());
      return 2;
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-24s %6s %6s %6s %6s %8s %13s %12s\n", "save", "kills", "old", "new", "mixed",
              "invalid", "staging left", "after start");
  for (int k = 0; k < 4; ++k) {
    const Tally& t = tallies[k];
    std::printf("%-24s %6d %6d %6d %6d %8d %13d %12d\n", nameof(kinds[k]), t.kills, t.old, t.fresh,
                t.mixed, t.invalid, t.stagingleft, t.stagingafter);
  }
  std::printf("%.1f s in %s; invalid: not every line whole with each mark old or new\n", elapsed,
              root.c_str());
  bool whole = true;
  for (int k = 0; k < 3; ++k) {
    const Tally& t = tallies[k];
    whole = whole && t.stagingafter == 0 && (k == 2 ? t.invalid == 0 : t.mixed == 0);
  }
  return whole && tallies[3].stagingafter == 0 ? 0 : 1;
}
