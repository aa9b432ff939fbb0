// Time to build the level list at start-up, for 1,000 to 32,767 level files
// in a real directory with a stage mark file that names every one of them
// (in reverse order and lower case, so no entry matches by its bytes alone).
// The time per level should stay flat: building must not walk the
// remembered-marks list once per level. Then the save at the end of a run,
// with and without a changed mark.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>

#include "catalogue/levellist.h"
#include "catalogue/runmarks.h"
#include "catalogue/stagefile.h"
#include "tests/support/catalogue.h"

namespace kvstage {
namespace {

std::string levelname(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "L%07d.DAT", i);
  return name;
}

// A game directory with n empty level files and a full stage mark file, made
// once for each n and kept for every run of the benchmark.
const test::TempDir& gamedirectory(int n) {
  static std::map<int, std::unique_ptr<test::TempDir>> made;
  auto& dir = made[n];
  if (!dir) {
    dir = std::make_unique<test::TempDir>();
    std::string stage;
    for (int i = n; i >= 1; --i) {
      dir->write(levelname(i), "");
      std::string lower = levelname(i);
      for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      stage += static_cast<char>(i % 2);
      stage += lower + "\r\n";
    }
    dir->write(kStageFileName, stage + "!");
  }
  return *dir;
}

void BM_GetLevels(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const test::TempDir& dir = gamedirectory(n);
  const test::InDirectory in(dir.path());
  CurrentDirectory cwd;
  StageFile stg;
  {
    const LevelScan scanned = getlevels(cwd, stg);
    int marked = 0;
    for (const level& l : scanned.levels) {
      marked += l.onrand;
    }
    if (scanned.levels.size() != n || marked != (n + 1) / 2) {
      state.SkipWithError("the level list is not what the directory holds");
      return;
    }
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const LevelScan scanned = getlevels(cwd, stg);
    benchmark::DoNotOptimize(scanned.levels.size());
  }
  state.SetComplexityN(n);
  state.counters["levels"] = n;
  state.counters["per_level"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

BENCHMARK(BM_GetLevels)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(kMaxLevels)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A save at the end of a run: with no mark changed the file already holds the
// bytes and is only read; with one mark changed it is replaced (and synced).
void BM_SaveFiles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool change = state.range(1) != 0;
  const test::TempDir dir;
  LevelList bl;
  for (int i = 1; i <= n; ++i) bl.append(levelname(i), static_cast<int16_t>(i % 2));
  StageFile stg(dir.file(kStageFileName));
  StartMarks start;
  savefiles(bl, stg, start);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    if (change) bl[1].onrand = static_cast<int16_t>(1 - bl[1].onrand);
    const SaveResult saved = savefiles(bl, stg, start);
    if (saved.failure) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  state.SetLabel(change ? "one mark changed" : "no mark changed");
}

BENCHMARK(BM_SaveFiles)
    ->Args({160, 0})
    ->Args({160, 1})
    ->Args({kMaxLevels, 0})
    ->Args({kMaxLevels, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kvstage

BENCHMARK_MAIN();
