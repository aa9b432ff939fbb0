// Drawing one frame of the selector screen: showfiles into the in-memory
// screen, and the frame writer's bytes for a highlight move. Run by hand
// (scripts/bench.sh), not by ctest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "catalogue/level.h"
#include "screen/console/console.h"
#include "screen/console/framewriter.h"
#include "screen/console/palette.h"
#include "screen/console/scriptedterminal.h"
#include "screen/selectorscreen.h"

namespace kvstage {
namespace {

constexpr int kRows = 50;
constexpr int kLevels = 160;

// A list of 160 levels, as the level list numbers them.
struct Levels {
  Levels() {
    level** tail = &head;
    char name[16];
    for (int i = 1; i <= kLevels; ++i) {
      std::snprintf(name, sizeof name, "LEVEL%03d.DAT", i);
      *tail = newlevel(name, static_cast<int16_t>(i % 7 == 0));
      (*tail)->num = static_cast<int16_t>(i);
      tail = &(*tail)->next;
    }
  }
  ~Levels() { killlist(head); }
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;
  level* head = nullptr;
};

// A console on 50 rows with the fixed parts drawn, as at start-up.
struct Screen {
  Screen() {
    con.textmode(64);
    text_info ti{};
    con.gettextinfo(&ti);
    maxbottom = static_cast<int16_t>(ti.screenheight - 5);
    con.clrscr();
    showtitle(con);
  }
  ScriptedTerminal terminal{kRows};
  Console con{terminal};
};

// The sequences of xterm-256color, written out as its description gives them.
FrameWriter xtermwriter() {
  TerminalCodes codes;
  codes.moveto = [](int row, int col) {
    return "\033[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  };
  codes.foreground = [](int colour) -> std::string {
    if (colour < 0) return "\033[39m";
    if (colour < 8) return "\033[3" + std::to_string(colour) + "m";
    return "\033[9" + std::to_string(colour - 8) + "m";
  };
  codes.clear = "\033[H\033[2J";
  codes.normal = "\033(B\033[m";
  codes.bold = "\033[1m";
  codes.linesetin = "\033(0";
  codes.linesetout = "\033(B";
  codes.hidecursor = "\033[?25l";
  codes.showcursor = "\033[?12l\033[?25h";
  return FrameWriter(codes, terminalpalette(256, true, ""));
}

void BM_ShowFiles(benchmark::State& state) {
  Levels levels;
  Screen screen;
  int hi = 1;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    showfiles(screen.con, levels.head, hi);
    benchmark::DoNotOptimize(screen.con.screen());
    hi = hi % kLevels + 1;
  }
}
BENCHMARK(BM_ShowFiles);

void BM_FirstFrameBytes(benchmark::State& state) {
  Levels levels;
  Screen screen;
  showfiles(screen.con, levels.head, 0);
  FrameWriter writer = xtermwriter();
  size_t bytes = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    writer.cleared(kRows, kColumns);
    bytes = writer.update(screen.con.screen()).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstFrameBytes);

// One Down key's frame: entry 1 back to grey, entry 2 green, the field.
void BM_HighlightMove(benchmark::State& state) {
  Levels levels;
  Screen one;
  Screen two;
  showfiles(one.con, levels.head, 1);
  showfiles(two.con, levels.head, 2);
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
