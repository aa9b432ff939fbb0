// kvstage's own benchmark: runs the built kvstage, a bare ncurses baseline
// and, where installed, dialog --menu in an 80x50 pseudo-terminal on the same
// level files, and prints medians of bytes and times beside the budgets.
// It prints figures only; its exit status never depends on them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/fixture.h"
#include "bench/ptyrun.h"

namespace kvstage::bench {

namespace {

constexpr Millis kTimeout{10000};
constexpr Millis kSettle{30};  // silence that ends a frame's trailing bytes
constexpr Millis kDialogQuiet{200};
constexpr PtyRun::Key kDown = PtyRun::Key::down;
constexpr PtyRun::Key kUp = PtyRun::Key::up;
constexpr PtyRun::Key kEsc = PtyRun::Key::esc;
constexpr int kHighlightIndex = 10;  // PC light green on a 256-colour terminal

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One program under test.
struct Subject {
  std::string name;
  std::vector<std::string> argv;
  bool selectorscreen = false;  // draws kvstage's screen, so frames are known by their content
  int runs = 9;
};

// Figures of one subject: samples, to be reduced to medians.
struct Samples {
  std::vector<double> framebytes, framems, downbytes, upbytes, keyms, escms, cpums;
};

// ESCDELAY for the programs under test; empty: their own default.
std::string escdelay;

std::vector<std::string> environment() {
  std::vector<std::string> env{"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                               "HOME=/tmp"};
  if (!escdelay.empty()) env.push_back("ESCDELAY=" + escdelay);
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

// Entry k (from 1) of the grid: its column and row on the screen.
std::pair<int, int> entryplace(int k) { return {(k - 1) / 40 * 20 + 1, 4 + (k - 1) % 40}; }

std::string field(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Selected Level: %3d", n);
  return buf;
}

// The selector screen is complete with level hi highlighted (prev no longer)
// and the cursor parked after the field.
bool framedone(const PtyRun& run, int hi, int prev, int levels) {
  if (run.cursor() != std::pair{69, 45} || run.text(50, 45, 19) != field(hi)) return false;
  const auto highlighted = [&](int k) {
    const auto [col, row] = entryplace(k);
    return run.foreground(col + 2, row) == kHighlightIndex;
  };
  if (hi >= 1 && hi <= 160 && hi <= levels && !highlighted(hi)) return false;
  if (prev >= 1 && prev <= 160 && prev <= levels && highlighted(prev)) return false;
  return true;
}

bool firstframedone(const PtyRun& run, int levels) {
  if (run.text(8, 50, 27) != "Play the highlighted level.") return false;
  const int last = std::min(levels, 160);
  const auto [col, row] = entryplace(last);
  char num[16];
  std::snprintf(num, sizeof num, "%3d", last);
  return run.text(col, row, 3) == num && framedone(run, 0, 0, levels);
}

// Waits for the end of a frame: by its content where it is known, else by the
// silence after it. Gives the time of its last byte.
std::optional<Clock::time_point> endofframe(PtyRun& run, const Subject& s,
                                            const std::function<bool()>& done) {
  if (!s.selectorscreen) return run.quiet(kDialogQuiet, kTimeout);
  auto at = run.until(done, kTimeout);
  if (at) run.quiet(kSettle, kTimeout);  // trailing bytes still count to the frame
  return at;
}

// A key and the frame it brings: bytes and milliseconds.
bool key(PtyRun& run, const Subject& s, PtyRun::Key pressed, int hi, int prev, int levels,
         std::vector<double>& bytesout, std::vector<double>& msout) {
  const size_t before = run.bytes();
  const auto sent = run.press(pressed);
  const auto end = endofframe(run, s, [&] { return framedone(run, hi, prev, levels); });
  if (!end) return false;
  bytesout.push_back(static_cast<double>(run.bytes() - before));
  msout.push_back(ms(*end - sent));
  return true;
}

// The run whose CPU time counts: start, first frame, three Down keys, Esc.
// Then, in a run of its own, more Up and Down keys for the per-key figures.
bool measure(const Subject& s, const GameDir& dir, int levels, Samples& out) {
  Launch launch{s.argv, dir.path(), environment()};
  for (int r = 0; r < s.runs; ++r) {
    PtyRun run(launch);
    const auto first = endofframe(run, s, [&] { return firstframedone(run, levels); });
    if (!first) return false;
    out.framebytes.push_back(static_cast<double>(run.bytes()));
    out.framems.push_back(ms(*first - run.started()));
    for (int k = 1; k <= 3; ++k) {
      if (!key(run, s, kDown, k, k - 1, levels, out.downbytes, out.keyms)) return false;
    }
    const auto sent = run.press(kEsc);
    const auto end = run.waitexit(kTimeout);
    if (!end) return false;
    out.escms.push_back(ms(end->at - sent));
    out.cpums.push_back(end->cpums);
  }
  for (int r = 0; r < std::max(1, s.runs / 3); ++r) {
    PtyRun run(launch);
    if (!endofframe(run, s, [&] { return firstframedone(run, levels); })) return false;
    for (int k = 1; k <= 6; ++k) {
      if (!key(run, s, kDown, k, k - 1, levels, out.downbytes, out.keyms)) return false;
    }
    for (int k = 5; k >= 1; --k) {
      if (!key(run, s, kUp, k, k + 1, levels, out.upbytes, out.keyms)) return false;
    }
    run.press(kEsc);
    run.waitexit(kTimeout);
  }
  return true;
}

bool onpath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path == nullptr ? "/usr/bin:/bin" : path;
  size_t from = 0;
  while (from <= dirs.size()) {
    const size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::string candidate = dirs.substr(from, to - from) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

// The time to kvstage's first frame in a directory of `count` levels, all
// named by a stage mark file, against ls -f there.
struct Startup {
  int levels;
  double firstms;
  double lsms;
};

Startup startup(const std::string& kvstage, int count, int runs) {
  GameDir dir(numberednames(count));
  const std::string marks = reversedmarkfile(dir.order());
  Launch launch{{kvstage}, dir.path(), environment()};
  std::vector<double> first, ls;
  for (int r = 0; r <= runs; ++r) {   // the first run only warms the caches
    dir.add("kvstage.stg", marks);  // Esc saves the list in its own order
    PtyRun run(launch);
    // Levels 2 and 4 are marked in the file, 1 and 3 not: the marks were read.
    const auto marked = [&] {
      std::string marks;
      for (int k = 1; k <= 4; ++k) {
        marks += run.text(entryplace(k).first + 17, entryplace(k).second, 1);
      }
      return marks == " R R";
    };
    const auto at = run.until([&] { return firstframedone(run, count) && marked(); }, kTimeout);
    run.press(kEsc);
    run.waitexit(kTimeout);
    const double lsms = timedrun({"ls", "-f", dir.path()}, dir.path());
    if (r == 0 || !at) continue;
    first.push_back(ms(*at - run.started()));
    ls.push_back(lsms);
  }
  return {count, median(first), median(ls)};
}

void row(const char* what, const std::vector<double>& values, const char* format,
         const std::string& budget) {
  std::printf("  %-30s", what);
  for (const double v : values) {
    char cell[32];
    if (v < 0) {
      std::snprintf(cell, sizeof cell, "-");
    } else {
      std::snprintf(cell, sizeof cell, format, v);
    }
    std::printf(" %12s", cell);
  }
  std::printf("   %s\n", budget.c_str());
}

const char* verdict(bool holds) { return holds ? "holds" : "DOES NOT HOLD"; }

}  // namespace

int run(int argc, char** argv) {
  std::string kvstage = KVSTAGE_BINARY;
  std::string baseline = BASELINE_BINARY;
  int runs = 9;
  bool scale = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (a == "--no-scale") scale = false;
    if (a == "--kvstage" && i + 1 < argc) kvstage = argv[++i];
    if (a == "--escdelay" && i + 1 < argc) escdelay = argv[++i];
  }

  GameDir dir(themednames());
  const std::vector<std::string> names = dir.order();
  std::vector<Subject> subjects{{"kvstage", {kvstage}, true, runs},
                                {"baseline", {baseline}, true, runs}};
  if (onpath("dialog")) {
    std::vector<std::string> menu{"/usr/bin/env", "dialog", "--menu", "Choose a level",
                                  "50",           "80",     "40"};
    for (size_t i = 0; i < names.size(); ++i) {
      menu.push_back(std::to_string(i + 1));
      menu.push_back(names[i]);
    }
    subjects.push_back({"dialog --menu", menu, false, std::max(3, runs / 2)});
  }

  std::map<std::string, Samples> samples;
  for (const Subject& s : subjects) {
    Samples warm;
    Subject once = s;
    once.runs = 1;
    measure(once, dir, static_cast<int>(names.size()), warm);  // warms the caches
    if (!measure(s, dir, static_cast<int>(names.size()), samples[s.name])) {
      std::printf("%s: a frame did not come within %lld ms; its figures are incomplete\n",
                  s.name.c_str(), static_cast<long long>(kTimeout.count()));
    }
  }

  std::printf(
      "80x50 pseudo-terminal, TERM=xterm-256color, LANG=C.UTF-8, %zu levels; medians of %d "
      "runs\n\n",
      names.size(), runs);
  if (!escdelay.empty()) std::printf("ESCDELAY=%s for every program\n\n", escdelay.c_str());
  std::printf("  %-30s", "");
  for (const Subject& s : subjects) std::printf(" %12s", s.name.c_str());
  std::printf("   budget for kvstage\n");
  const auto figure = [&](auto member) {
    std::vector<double> v;
    v.reserve(subjects.size());
    for (const Subject& s : subjects) v.push_back(median(samples[s.name].*member));
    return v;
  };
  const auto frame = figure(&Samples::framebytes);
  const auto down = figure(&Samples::downbytes);
  const auto up = figure(&Samples::upbytes);
  const auto esc = figure(&Samples::escms);
  const auto cpu = figure(&Samples::cpums);
  row("first frame, bytes", frame, "%.0f", std::string("<= 6700: ") + verdict(frame[0] <= 6700));
  row("per Down key, bytes", down, "%.0f", std::string("<= 92: ") + verdict(down[0] <= 92));
  row("per Up key, bytes", up, "%.0f", std::string("<= 92: ") + verdict(up[0] <= 92));
  row("start to first frame, ms", figure(&Samples::framems), "%.2f", "");
  row("key to end of its frame, ms", figure(&Samples::keyms), "%.2f", "");
  row("Esc to end of process, ms", esc, "%.2f", std::string("<= 30: ") + verdict(esc[0] <= 30));
  char cpubudget[64];
  std::snprintf(cpubudget, sizeof cpubudget, "<= 1.5 x baseline = %.2f: %s", 1.5 * cpu[1],
                verdict(cpu[0] <= 1.5 * cpu[1]));
  row("CPU of a whole run, ms", cpu, "%.2f", cpubudget);
  if (subjects.size() < 3) {
    std::printf("\n  dialog is not installed: apt-get install dialog, to compare with it\n");
  }
  std::printf(
      "\n  A whole run: start, first frame, three Down keys, Esc. Frames of kvstage and the\n"
      "  baseline end when the screen shows them complete; dialog's when %lld ms pass silent.\n",
      static_cast<long long>(kDialogQuiet.count()));

  if (!scale) return 0;
  std::printf("\nStart-up with a stage mark file naming every level (reversed, lower case)\n\n");
  std::printf("  %8s %16s %12s   %s\n", "levels", "first frame, ms", "ls -f, ms", "budget");
  const Startup small = startup(kvstage, 8192, runs);
  const Startup large = startup(kvstage, 32767, runs);
  std::printf("  %8d %16.2f %12.2f\n", small.levels, small.firstms, small.lsms);
  const double limit = 3 * large.lsms + 40;
  std::printf("  %8d %16.2f %12.2f   <= 3 x ls -f + 40 = %.2f: %s\n", large.levels, large.firstms,
              large.lsms, limit, verdict(large.firstms <= limit));
  const double growth = large.firstms / small.firstms;
  std::printf("  growth from 8192 to 32767: %.2f x   <= 5: %s\n", growth, verdict(growth <= 5));
  return 0;
}

}  // namespace kvstage::bench

int main(int argc, char** argv) {
  try {
    return kvstage::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvbench: %s\n", e.what());
    return 1;
  }
}
