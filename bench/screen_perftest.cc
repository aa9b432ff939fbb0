// Drawing one frame of the selector screen: showfiles into the in-memory
// screen, and the frame writer's bytes for a highlight move. Run by hand
// (scripts/bench.sh), not by ctest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "catalogue/level.h"
#include "screen/console/console.h"
#include "screen/selectorscreen.h"
#include "screen/terminal/framewriter.h"
#include "screen/terminal/palette.h"
#include "tests/support/scriptedterminal.h"
#include "tests/support/wholegrid.h"
#include "tests/support/xtermcodes.h"

namespace kvstage {
namespace {

constexpr int kRows = 50;
constexpr int kLevels = 160;

// A list of 160 levels, as the level list numbers them.
struct Levels {
  Levels() {
    char name[16];
    for (int i = 1; i <= kLevels; ++i) {
      std::snprintf(name, sizeof name, "LEVEL%03d.DAT", i);
      head.append(name, static_cast<int16_t>(i % 7 == 0));
    }
  }
  LevelList head;
};

// A console on 50 rows with the fixed parts drawn, as at start-up.
struct Screen {
  Screen() {
    con.enter();
    text_info ti{};
    con.gettextinfo(&ti);
    layout = screenlayout(ti.screenheight, ti.screenwidth);
    con.clrscr();
    showtitle(con, layout);
  }
  ScriptedTerminal terminal{kRows};
  Console con{terminal};
  Layout layout = screenlayout(kRows);
};

// The sequences of xterm-256color, as its description gives them.
FrameWriter xtermwriter(bool clearpaints = true) {
  return FrameWriter(xtermcodes(clearpaints), terminalpalette(256, true, ""));
}

void BM_ShowFiles(benchmark::State& state) {
  Levels levels;
  Screen screen;
  int hi = 1;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    test::showgrid(screen.con, levels.head, hi, screen.layout);
    benchmark::DoNotOptimize(screen.con.screen());
    hi = hi % kLevels + 1;
  }
}
BENCHMARK(BM_ShowFiles);

// The first frame on xterm, which clears in the background colour, and on a
// terminal that does not (screen, tmux), where every cell is written.
void BM_FirstFrameBytes(benchmark::State& state) {
  Levels levels;
  Screen screen;
  test::showgrid(screen.con, levels.head, 0, screen.layout);
  FrameWriter writer = xtermwriter(state.range(0) != 0);
  size_t bytes = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    writer.cleared(kRows, kColumns);
    bytes = writer.update(screen.con.screen()).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstFrameBytes)->ArgName("clearpaints")->Arg(1)->Arg(0);

// One Down key's frame: entry 1 back to grey, entry 2 green, the field.
void BM_HighlightMove(benchmark::State& state) {
  Levels levels;
  Screen one;
  Screen two;
  test::showgrid(one.con, levels.head, 1, one.layout);
  test::showgrid(two.con, levels.head, 2, two.layout);
  FrameWriter writer = xtermwriter();
  writer.cleared(kRows, kColumns);
  writer.update(one.con.screen());
  bool toggle = false;
  size_t bytes = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    bytes = writer.update(toggle ? one.con.screen() : two.con.screen()).size();
    toggle = !toggle;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HighlightMove);

}  // namespace
}  // namespace kvstage

BENCHMARK_MAIN();
