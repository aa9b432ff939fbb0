// kvstage's own benchmark: runs the built kvstage, a bare ncurses grid in C
// and, where installed, the peers a user might pick instead (fzy, fzf,
// dialog --menu, whiptail --menu) in an 80x50 pseudo-terminal on the same
// level files, in interleaved runs, and prints medians of bytes and times
// beside the floors and the budgets. It prints figures only; its exit status
// never depends on them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fixture.h"
#include "bench/ptyrun.h"
#include "catalogue/markplace.h"
#include "catalogue/playrecord.h"

namespace kvstage::bench {

namespace {

constexpr Millis kTimeout{10000};
constexpr Millis kSettle{30};  // silence that ends a frame's trailing bytes
constexpr Millis kDialogQuiet{200};
constexpr PtyRun::Key kDown = PtyRun::Key::down;
constexpr PtyRun::Key kUp = PtyRun::Key::up;
constexpr PtyRun::Key kEsc = PtyRun::Key::esc;
constexpr int kHighlightIndex = 10;  // PC light green on a 256-colour terminal
constexpr int kGridCapacity = 160;   // entries of the 80x50 grid
constexpr int kPagedLevels = 300;

// The budgets kvstage is held to.
constexpr double kCpuTimesGrid = 1.1;  // plus what the C++ runtime costs
constexpr double kFrameBytes = 4600;
constexpr double kDownBytes = 100;  // with the reverse bar over the highlighted entry
constexpr double kKittyEscMs = 5;
constexpr double kEscMs = 25;
constexpr double kScaleTimesLs = 1.3;
constexpr double kScalePlusMs = 5;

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
  bool selectorscreen = false;  // draws kvstage's screen: frames are known by their content
  bool grid = false;            // the bare grid, the floor of CPU and of ending at once
  std::string input{};          // a file of the level names, one a line, on standard input
  bool drawsonstderr = false;   // its screen goes to standard error
};

// Figures of one subject: samples, to be reduced to medians.
struct Samples {
  std::vector<double> framebytes, framems, downbytes, upbytes, keyms, escms, cpums;
  std::vector<double> cpuratio;  // CPU of a whole run over the bare grid's in the same round
  std::vector<double> framefloor, downfloor;  // the bytes of the characters alone
  std::vector<double> kittyescms, kittycpums, pagebytes;
  int kittyruns = 0, asked = 0, pushed = 0, leftpushed = 0;
  bool paged = true;  // PgDn brought the next page in every run
};

// ESCDELAY for the programs under test; empty: their own default.
std::string escdelay;

std::vector<std::string> environment(const std::string& delay) {
  std::vector<std::string> env{"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                               "HOME=/tmp"};
  if (!delay.empty()) env.push_back("ESCDELAY=" + delay);
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

Launch launchfor(const Subject& s, const GameDir& dir, bool kitty,
                 const std::string& delay = escdelay) {
  Launch launch{s.argv, dir.path(), environment(delay)};
  launch.kitty = kitty;
  launch.input = s.input;
  launch.errors = s.drawsonstderr;
  return launch;
}

// The launch of a run whose peak memory is measured: forked from kvpeakrss,
// which writes it to `file`, so that none of the benchmark's own pages count.
Launch peaklaunch(Launch launch, const std::string& file) {
  launch.argv.insert(launch.argv.begin(), {PEAKRSS_BINARY, file});
  return launch;
}

// The peak memory kvpeakrss wrote, in MiB, of a run that ended; nothing
// where it did not.
std::optional<double> peakof(const std::optional<Ending>& ended, const std::string& file) {
  if (!ended) return std::nullopt;
  std::ifstream in(file);
  long kib = 0;
  if (!(in >> kib) || kib <= 0) return std::nullopt;
  return static_cast<double>(kib) / 1024;
}

// Entry k (from 1) of the grid: its column and row on the screen.
std::pair<int, int> entryplace(int k) { return {(k - 1) / 40 * 20 + 1, 4 + (k - 1) % 40}; }

std::string field(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Selected Level: %3d", n);
  return buf;
}

// The selector screen is complete with level hi highlighted (prev no longer)
// and the cursor parked: kvstage puts it on the highlighted entry, the bare
// grid after the field.
bool framedone(const PtyRun& run, int hi, int prev, int levels) {
  if (run.text(50, 45, 19) != field(hi)) return false;
  const bool onentry = hi >= 1 && hi <= kGridCapacity && run.cursor() == entryplace(hi);
  if (!onentry && run.cursor() != std::pair{69, 45}) return false;
  const auto highlighted = [&](int k) {
    const auto [col, row] = entryplace(k);
    return run.foreground(col + 2, row) == kHighlightIndex;
  };
  const auto onpage = [&](int k) { return k >= 1 && k <= kGridCapacity && k <= levels; };
  if (onpage(hi) && !highlighted(hi)) return false;
  if (onpage(prev) && highlighted(prev)) return false;
  return true;
}

bool firstframedone(const PtyRun& run, int levels) {
  if (run.text(8, 50, 27) != "Play the highlighted level.") return false;
  const int last = std::min(levels, kGridCapacity);
  const auto [col, row] = entryplace(last);
  char num[16];
  std::snprintf(num, sizeof num, "%3d", last);
  return run.text(col, row, 3) == num && framedone(run, 0, 0, levels);
}

// Waits for the end of a frame: by its content where it is known, else by the
// silence after its first byte. Gives the time of its last byte.
std::optional<Clock::time_point> endofframe(PtyRun& run, const Subject& s,
                                            const std::function<bool()>& done) {
  if (!s.selectorscreen) {
    const size_t before = run.bytes();
    const auto first = run.until([&] { return run.bytes() > before; }, kTimeout);
    const auto last = run.quiet(kDialogQuiet, kTimeout);
    return last ? last : first;
  }
  auto at = run.until(done, kTimeout);
  if (at) run.quiet(kSettle, kTimeout);  // trailing bytes still count to the frame
  return at;
}

std::optional<Clock::time_point> firstframe(PtyRun& run, const Subject& s, int levels) {
  return endofframe(run, s, [&] { return firstframedone(run, levels); });
}

// A key and the frame it brings: bytes and milliseconds, and the bytes of the
// characters it changed.
bool key(PtyRun& run, const Subject& s, PtyRun::Key pressed, int hi, int prev, int levels,
         std::vector<double>& bytesout, std::vector<double>& msout,
         std::vector<double>* floorout = nullptr) {
  const size_t before = run.bytes();
  const std::vector<uint64_t> shown = floorout == nullptr ? std::vector<uint64_t>() : run.cells();
  const auto sent = run.press(pressed);
  const auto end = endofframe(run, s, [&] { return framedone(run, hi, prev, levels); });
  if (!end) return false;
  bytesout.push_back(static_cast<double>(run.bytes() - before));
  msout.push_back(ms(*end - sent));
  if (floorout != nullptr) floorout->push_back(static_cast<double>(textbytes(shown, run.cells())));
  return true;
}

// The run whose CPU time counts: start, first frame, three Down keys, Esc. In
// a kitty-protocol terminal Esc and the CPU time count, and whether the
// program left the protocol's flags as it found them.
bool wholerun(const Subject& s, const GameDir& dir, int levels, bool kitty, Samples& out,
              const std::string& delay = escdelay) {
  PtyRun run(launchfor(s, dir, kitty, delay));
  const std::vector<uint64_t> blank = run.cells();
  const auto first = firstframe(run, s, levels);
  if (!first) return false;
  const double framebytes = static_cast<double>(run.bytes());
  const double framefloor = static_cast<double>(textbytes(blank, run.cells()));
  std::vector<double> downbytes, keyms, downfloor;
  for (int k = 1; k <= 3; ++k) {
    if (!key(run, s, kDown, k, k - 1, levels, downbytes, keyms, &downfloor)) return false;
  }
  if (kitty && run.askedflags()) {
    // A program that asked pushes its flags once the answer is in.
    run.until([&] { return (run.keyflags() & 1) != 0; }, Millis{1000});
  }
  const bool disambiguated = (run.keyflags() & 1) != 0;
  const auto sent = run.press(kEsc);
  const auto end = run.waitexit(kTimeout);
  if (!end) return false;
  if (kitty) {
    out.kittyescms.push_back(ms(end->at - sent));
    out.kittycpums.push_back(end->cpums);
    ++out.kittyruns;
    out.asked += run.askedflags() ? 1 : 0;
    out.pushed += disambiguated ? 1 : 0;
    out.leftpushed += run.pushed() > 0 ? 1 : 0;
  } else {
    out.framebytes.push_back(framebytes);
    out.framefloor.push_back(framefloor);
    out.downfloor.insert(out.downfloor.end(), downfloor.begin(), downfloor.end());
    out.framems.push_back(ms(*first - run.started()));
    out.downbytes.insert(out.downbytes.end(), downbytes.begin(), downbytes.end());
    out.keyms.insert(out.keyms.end(), keyms.begin(), keyms.end());
    out.escms.push_back(ms(end->at - sent));
    out.cpums.push_back(end->cpums);
  }
  return true;
}

// More Down and Up keys, for the per-key figures.
bool keysrun(const Subject& s, const GameDir& dir, int levels, Samples& out) {
  PtyRun run(launchfor(s, dir, false));
  if (!firstframe(run, s, levels)) return false;
  for (int k = 1; k <= 6; ++k) {
    if (!key(run, s, kDown, k, k - 1, levels, out.downbytes, out.keyms)) return false;
  }
  for (int k = 5; k >= 1; --k) {
    if (!key(run, s, kUp, k, k + 1, levels, out.upbytes, out.keyms)) return false;
  }
  run.press(kEsc);
  run.waitexit(kTimeout);
  return true;
}

// A page change: with more levels than the grid holds, Down selects level 1
// and PgDn goes a grid further, to the second page. A selector without pages
// shows no page line, and is left out.
std::string pageline(int first, int last) {
  return "Levels " + std::to_string(first) + "-" + std::to_string(last) + " of " +
         std::to_string(kPagedLevels);
}

bool pagerun(const Subject& s, const GameDir& dir, Samples& out) {
  PtyRun run(launchfor(s, dir, false));
  const std::string firstpage = pageline(1, kGridCapacity);
  const std::string secondpage = pageline(kGridCapacity + 1, kPagedLevels);
  if (!run.until([&] { return firstframedone(run, kPagedLevels); }, kTimeout)) return false;
  const bool paged = run.text(50, 3, static_cast<int>(firstpage.size())) == firstpage;
  std::vector<double> bytes, keyms;
  if (paged && key(run, s, kDown, 1, 0, kPagedLevels, bytes, keyms)) {
    const size_t before = run.bytes();
    run.press(PtyRun::Key::pgdn);
    const auto end = run.until(
        [&] {
          return run.text(50, 45, 19) == field(kGridCapacity + 1) &&
                 (run.cursor() == std::pair{69, 45} || run.cursor() == std::pair{1, 4}) &&
                 run.text(50, 3, static_cast<int>(secondpage.size())) == secondpage;
        },
        kTimeout);
    if (end) run.quiet(kSettle, kTimeout);
    if (end) out.pagebytes.push_back(static_cast<double>(run.bytes() - before));
  }
  run.press(kEsc);
  run.waitexit(kTimeout);
  return paged;
}

// The program's path found in PATH, or empty.
std::string onpath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path == nullptr ? "/usr/bin:/bin" : path;
  size_t from = 0;
  while (from <= dirs.size()) {
    const size_t to = std::min(dirs.find(':', from), dirs.size());
    std::string candidate = dirs.substr(from, to - from) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

// A key of a scripted run and the screen that ends the frame it brings.
struct Step {
  std::optional<PtyRun::Key> key;  // pressed as the terminal sends it, else
  std::string bytes;               // these typed as they are
  // Where it is empty, the frame is the output that comes, up to a silence.
  std::function<bool(const PtyRun&)> done;
  std::optional<std::pair<int, int>> size = {};  // a resize to these rows and columns instead
};

constexpr Millis kFrameSilence{150};  // ends a frame known by nothing else, under valgrind too

Step downto(int hi, int levels) {
  return {kDown, "", [=](const PtyRun& run) { return framedone(run, hi, hi - 1, levels); }};
}

std::vector<Step> downs(int count, int levels) {
  std::vector<Step> steps;
  for (int k = 1; k <= count; ++k) steps.push_back(downto(k, levels));
  return steps;
}

// The find line opened and `count` keys typed that no name holds; then Esc
// closes it.
std::vector<Step> unmatched(int count) {
  const auto showing = [](const std::string& line) {
    return
        [line](const PtyRun& run) { return run.text(1, 3, static_cast<int>(line.size())) == line; };
  };
  std::vector<Step> steps{{std::nullopt, "/", showing("Find: ")}};
  std::string line = "Find: ";
  for (int k = 0; k < count; ++k) {
    line += '#';
    steps.push_back({std::nullopt, "#", showing(line)});
  }
  steps.push_back({kEsc, "", [](const PtyRun& run) { return run.text(1, 3, 6) != "Find: "; }});
  return steps;
}

// Runs a program through its first frame and the steps, then Esc to its end.
std::optional<Ending> scripted(const Launch& launch, const Subject& s, int levels,
                               const std::vector<Step>& steps) {
  PtyRun run(launch);
  if (!firstframe(run, s, levels)) return std::nullopt;
  for (const Step& step : steps) {
    const size_t before = run.bytes();
    if (step.size) {
      run.resize(step.size->first, step.size->second);
    } else if (step.key) {
      run.press(*step.key);
    } else {
      run.send(step.bytes);
    }
    if (!step.done) {
      if (!run.until([&] { return run.bytes() > before; }, kTimeout)) return std::nullopt;
      run.quiet(kFrameSilence, kTimeout);
    } else if (!endofframe(run, s, [&] { return step.done(run); })) {
      return std::nullopt;
    }
  }
  run.press(kEsc);
  return run.waitexit(kTimeout);
}

// What callgrind counted, as its log gives it; -1 where it gives nothing.
double collected(const std::string& log) {
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string label = "Collected : ";
  const size_t at = text.find(label);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + label.size());
}

// The instructions of a scripted run, counted by callgrind: exact, whatever
// else the machine is doing. Gives -1 where valgrind is not installed.
// With `only`, only the instructions inside functions of those names
// (callgrind's patterns) and what they call count.
double instructions(const Subject& s, const GameDir& dir, int levels,
                    const std::vector<Step>& steps, const std::vector<std::string>& only = {}) {
  if (onpath("valgrind").empty()) return -1;
  const std::string log = dir.path() + "/.callgrind.log";
  Launch launch = launchfor(s, dir, false);
  launch.argv = {"/usr/bin/env", "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                 "--log-file=" + log};
  for (const std::string& name : only) launch.argv.push_back("--toggle-collect=" + name);
  launch.argv.insert(launch.argv.end(), s.argv.begin(), s.argv.end());
  // Go's preemption signals (fzf's) trip callgrind's signal bookkeeping;
  // other programs ignore the variable.
  launch.env.emplace_back("GODEBUG=asyncpreemptoff=1");
  if (!scripted(launch, s, levels, steps)) return -1;
  return collected(log);
}

// The instructions of a program run without a terminal, such as an empty
// one: what loading and leaving cost alone.
double instructions(const std::vector<std::string>& argv, const std::string& cwd) {
  if (onpath("valgrind").empty()) return -1;
  const std::string log = cwd + "/.callgrind.log";
  std::vector<std::string> counted{"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                   "--log-file=" + log};
  counted.insert(counted.end(), argv.begin(), argv.end());
  timedrun(counted, cwd);
  return collected(log);
}

// The time to kvstage's first frame in a directory of `count` levels, all
// named by a stage mark file, against ls -f and a bare readdir loop there,
// in interleaved runs.
struct Startup {
  int levels;
  double firstms;
  double lsms;
  double readdirms;
};

Startup startup(const std::string& kvstage, const std::string& readdirs, int count, int runs) {
  GameDir dir(numberednames(count));
  const std::string marks = reversedmarkfile(dir.order());
  Launch launch{{kvstage}, dir.path(), environment(escdelay)};
  std::vector<double> first, ls, loop;
  for (int r = 0; r <= runs; ++r) {  // the first run only warms the caches
    dir.add("kvstage.stg", marks);   // Esc may save the list in its own order
    PtyRun run(launch);
    // Levels 2 and 4 are marked in the file, 1 and 3 not: the marks were read.
    const auto marked = [&] {
      std::string shown;
      for (int k = 1; k <= 4; ++k) {
        shown += run.text(entryplace(k).first + 17, entryplace(k).second, 1);
      }
      return shown == " R R";
    };
    const auto at = run.until([&] { return firstframedone(run, count) && marked(); }, kTimeout);
    run.press(kEsc);
    run.waitexit(kTimeout);
    const double lsms = timedrun({"ls", "-f", dir.path()}, dir.path()).wallms;
    const double loopms = timedrun({readdirs}, dir.path()).wallms;
    if (r == 0 || !at) continue;
    first.push_back(ms(*at - run.started()));
    ls.push_back(lsms);
    loop.push_back(loopms);
  }
  return {count, median(first), median(ls), median(loop)};
}

std::string number(double v, const char* format) {
  if (v < 0) return "-";
  char cell[32];
  std::snprintf(cell, sizeof cell, format, v);
  return cell;
}

const char* verdict(bool holds) { return holds ? "yes" : "NO"; }

// The cells of a row: each subject's figure and the floor's, by scale.
std::vector<std::string> cellsof(const std::vector<double>& v, double scale, const char* format,
                                 double floor) {
  std::vector<std::string> cells;
  cells.reserve(v.size() + 1);
  for (const double x : v) cells.push_back(number(x < 0 ? -1 : x / scale, format));
  cells.push_back(number(floor < 0 ? -1 : floor / scale, format));
  return cells;
}

const char* within(double v, double limit) { return v < 0 ? "-" : verdict(v <= limit); }

// One line of the table: the figure for each subject, the budget and whether
// kvstage's figure (the first) is within it.
void row(const char* what, const std::vector<std::string>& cells, const std::string& budget = "",
         const char* within = "") {
  std::printf("  %-40s", what);
  for (const std::string& c : cells) std::printf(" %11s", c.c_str());
  std::printf("   %-24s %s\n", budget.c_str(), within);
}

// The budgets of work: exact instruction counts and peak memory.
constexpr double kRunMillions = 6.5;
constexpr double kDownThousands = 150;
constexpr double kDownTimesGrid = 1.0 / 8;
constexpr double kLargeRunMillions = 20;
constexpr double kFindKeyMillions = 3;
constexpr double kPeakMb = 6.5;
constexpr double kPeakMib = 5;  // in each of the three cases at 32,767 levels
constexpr double kLargeOtherOrderMillions = 35;
constexpr double kEnterTimesRawExec = 1.5;
constexpr int kEnterRoundsPerRun = 3;  // the figure is short and noisy: more rounds
constexpr int kLargeLevels = 32767;

// The goals of the screen's work, in instructions.
constexpr double kFirstFrameMillions = 0.6;  // the frame writer and showfiles
constexpr double kKeyTimesDown = 1.2;
constexpr double kDownGoalThousands = 60;
constexpr double kRedrawMillions = 0.8;  // a resize, Ctrl-L, a page change
// The functions that make the first frame, with what they call: the frame
// writer's ways in (made, the terminal cleared, a frame) and showfiles.
// Callgrind turns counting on and off at each call of a function named
// here, so none of them may call another.
const std::vector<std::string> kFirstFrameWork{
    "kvstage::FrameWriter::FrameWriter*", "kvstage::FrameWriter::cleared*",
    "kvstage::FrameWriter::update*", "kvstage::showfiles*"};

// The instructions of one more key of a kind: the run with `steps` after
// `before`, less the run with `before` alone, by the count of steps.
double perstep(const Subject& s, const GameDir& dir, int levels, const std::vector<Step>& before,
               const std::vector<Step>& steps) {
  std::vector<Step> all = before;
  all.insert(all.end(), steps.begin(), steps.end());
  const double base = instructions(s, dir, levels, before);
  const double with = instructions(s, dir, levels, all);
  if (base < 0 || with < 0) return -1;
  return (with - base) / static_cast<double>(steps.size());
}

// The cost of each kind of key beside a Down's, the first frame's own work,
// and the frames drawn whole: kvstage's figures beside its goals.
void keyfigures(const Subject& s, const GameDir& dir, const GameDir& paged) {
  if (onpath("valgrind").empty()) return;
  const int levels = static_cast<int>(dir.order().size());
  const auto at = [levels](int hi, int prev) {
    return [=](const PtyRun& run) { return framedone(run, hi, prev, levels); };
  };
  const auto typed = [](const std::string& bytes, std::function<bool(const PtyRun&)> done) {
    return Step{std::nullopt, bytes, std::move(done)};
  };
  const auto pressed = [](PtyRun::Key key, std::function<bool(const PtyRun&)> done) {
    return Step{key, "", std::move(done)};
  };
  // Any level selected and shown: the frame of a random pick.
  const auto picked = [levels](const PtyRun& run) {
    const std::string shown = run.text(50, 45, 19);
    const int n = std::atoi(shown.c_str() + std::min<size_t>(shown.size(), 16));
    return shown.rfind("Selected Level:", 0) == 0 && n > 0 && framedone(run, n, 0, levels);
  };
  // A run first in each directory, so that every run counted finds the
  // stage file its save leaves.
  scripted(launchfor(s, dir, false), s, levels, {});
  scripted(launchfor(s, paged, false), s, kPagedLevels, {});
  const std::vector<Step> three = downs(3, levels);
  const std::vector<Step> thirteen = downs(13, levels);
  std::vector<Step> ups;
  for (int k = 12; k >= 3; --k) ups.push_back(pressed(kUp, at(k, k + 1)));
  std::vector<Step> more(thirteen.begin() + 3, thirteen.end());
  const std::vector<Step> digits{typed("1", at(1, 3)), typed("5", at(15, 1)),
                                 typed("9", at(159, 15))};
  const std::vector<Step> pages{
      pressed(PtyRun::Key::pgdn, at(kGridCapacity, 3)), pressed(PtyRun::Key::pgup, at(1, 160)),
      pressed(PtyRun::Key::pgdn, at(kGridCapacity, 1)), pressed(PtyRun::Key::pgup, at(1, 160))};
  const std::vector<Step> marks(4, typed("R", {}));  // an even count: the marks as they were
  const std::vector<Step> randoms(4, typed("?", picked));
  const std::vector<Step> redraws(2, typed("\x0c", {}));
  const std::vector<Step> resizes{{std::nullopt, "", {}, std::pair{48, 80}},
                                  {std::nullopt, "", {}, std::pair{50, 80}}};

  const double first = instructions(s, dir, levels, {}, kFirstFrameWork);
  const double down = perstep(s, dir, levels, three, more);
  const double up = perstep(s, dir, levels, thirteen, ups);
  const double digit = perstep(s, dir, levels, three, digits);
  const double page = perstep(s, dir, levels, three, pages);
  const double mark = perstep(s, dir, levels, three, marks);
  // '?' picks among the marked levels: here every other one.
  GameDir marked(themednames());
  marked.add("kvstage.stg", reversedmarkfile(marked.order()));
  // A run first, so that both runs counted find the file its save leaves.
  scripted(launchfor(s, marked, false), s, levels, {});
  const double random = perstep(s, marked, levels, three, randoms);
  const double find1 = instructions(s, dir, levels, unmatched(1));
  const double find4 = instructions(s, dir, levels, unmatched(4));
  const double find = find1 < 0 || find4 < 0 ? -1 : (find4 - find1) / 3;
  const double ctrll = perstep(s, dir, levels, three, redraws);
  const double resize = perstep(s, dir, levels, three, resizes);
  const std::vector<Step> widths{{std::nullopt, "", {}, std::pair{50, 100}},
                                 {std::nullopt, "", {}, std::pair{50, 80}}};
  const double widen = perstep(s, dir, levels, three, widths);
  const std::vector<Step> topage{pressed(PtyRun::Key::pgdn, {}), pressed(PtyRun::Key::pgup, {})};
  const double pagechange = perstep(s, paged, kPagedLevels, downs(1, kPagedLevels), topage);

  std::printf("\nThe screen's work, %s: instructions counted by callgrind\n\n", s.name.c_str());
  const auto line = [](const char* what, double v, double scale, const std::string& goal,
                       bool holds) {
    std::printf("  %-44s %11s   %-28s %s\n", what, number(v < 0 ? -1 : v / scale, "%.0f").c_str(),
                goal.c_str(), v < 0 ? "-" : verdict(holds));
  };
  line("first frame: frame writer + showfiles, k", first, 1e3,
       "<= " + number(kFirstFrameMillions * 1e3, "%.0f"), first <= kFirstFrameMillions * 1e6);
  line("one Down, k", down, 1e3, "<= " + number(kDownGoalThousands, "%.0f"),
       down <= kDownGoalThousands * 1e3);
  const std::string bykey = "<= 1.2 x Down = " + number(kKeyTimesDown * down / 1e3, "%.0f");
  const struct {
    const char* what;
    double v;
  } keys[] = {{"one Up, k", up}, {"one digit, k", digit}, {"PgUp or PgDn within the page, k", page},
              {"R, k", mark},    {"'?', k", random},      {"a find letter, k", find}};
  for (const auto& k : keys) line(k.what, k.v, 1e3, bykey, k.v <= kKeyTimesDown * down);
  const std::string redraw = "<= " + number(kRedrawMillions * 1e3, "%.0f");
  line("Ctrl-L, k", ctrll, 1e3, redraw, ctrll <= kRedrawMillions * 1e6);
  line("a resize, k", resize, 1e3, redraw + ", <= Ctrl-L",
       resize <= kRedrawMillions * 1e6 && resize <= ctrll);
  line("  of the width alone, k", widen, 1e3, redraw + ", <= Ctrl-L",
       widen <= kRedrawMillions * 1e6 && widen <= ctrll);
  line("a page change, k", pagechange, 1e3, redraw, pagechange <= kRedrawMillions * 1e6);
  std::printf(
      "\n  Each key is a run with more of that key less the run without them, by their\n"
      "  count: ten Downs after three, ten Ups after thirteen Downs, the digits 1 5 9,\n"
      "  PgDn and PgUp twice within the one page, R and '?' four times, three find\n"
      "  letters no name holds, Ctrl-L twice, a resize to 80x48 and back (to 100x50\n"
      "  and back for the width alone), and on %d\n"
      "  levels PgDn to the second page and PgUp back. The first frame counts only\n"
      "  the frame writer's functions and showfiles, with what they call.\n",
      kPagedLevels);
}

// The first frame's bytes on a terminal of another TERM.
double framebytesas(const Subject& s, const GameDir& dir, int levels, const std::string& term) {
  Launch launch = launchfor(s, dir, false);
  for (std::string& e : launch.env) {
    if (e.rfind("TERM=", 0) == 0) e = "TERM=" + term;
  }
  PtyRun run(launch);
  if (!firstframe(run, s, levels)) return -1;
  const double bytes = static_cast<double>(run.bytes());
  run.press(kEsc);
  run.waitexit(kTimeout);
  return bytes;
}

// Enter to the game's main: the time from Enter to the game's first output,
// with a fresh state directory, so that no level is preselected; for a
// program that only reads a key, once it has had time to take the terminal.
double entertogame(const std::vector<std::string>& argv, const GameDir& dir, int levels, int round,
                   bool selector) {
  Launch launch{argv, dir.path(), environment(escdelay)};
  launch.env.push_back("XDG_STATE_HOME=" + dir.path() + "/state" + std::to_string(round));
  PtyRun run(launch);
  const Subject s{"", argv, true};
  if (selector) {
    if (!firstframe(run, s, levels)) return -1;
    run.press(kDown);
    if (!run.until([&] { return framedone(run, 1, 0, levels); }, kTimeout)) return -1;
  } else {
    usleep(100000);
  }
  const auto sent = run.send("\r");
  const auto shown = run.until([&] { return run.text(1, 1, 6) == "KVGAME"; }, kTimeout);
  run.waitexit(kTimeout);
  return shown ? ms(*shown - sent) : -1;
}

// Enter to the game's main for kvstage against the raw exec, round by round:
// each round times both, the one first in even rounds, the other in odd
// ones, so that a busy moment of the machine weighs on both sides alike;
// the ratio is the median of the rounds' own ratios. Round 0 warms.
void enterfigures(const std::vector<Subject>& subjects, int levels, int rounds) {
  GameDir game(themednames());
  if (symlink(GAME_BINARY, (game.path() + "/krivolan.exe").c_str()) != 0) {
    throw std::runtime_error(std::string("cannot link the game: ") + std::strerror(errno));
  }
  std::vector<std::vector<double>> enter(subjects.size()), ratio(subjects.size());
  std::vector<double> rawexec;
  int fresh = 0;  // each run its own state directory
  for (int r = 0; r <= rounds; ++r) {
    double raw = -1;
    const auto timeraw = [&] { raw = entertogame({RAWEXEC_BINARY}, game, levels, ++fresh, false); };
    if (r % 2 == 1) timeraw();
    std::vector<double> round(subjects.size(), -1);
    for (size_t i = 0; i < subjects.size(); ++i) {
      const Subject& s = subjects[i];
      if (s.selectorscreen && !s.grid) round[i] = entertogame(s.argv, game, levels, ++fresh, true);
    }
    if (r % 2 == 0) timeraw();
    if (r == 0) continue;
    if (raw > 0) rawexec.push_back(raw);
    for (size_t i = 0; i < subjects.size(); ++i) {
      if (round[i] < 0) continue;
      enter[i].push_back(round[i]);
      if (raw > 0) ratio[i].push_back(round[i] / raw);
    }
  }
  std::vector<double> en, over;
  for (size_t i = 0; i < subjects.size(); ++i) {
    en.push_back(median(enter[i]));
    over.push_back(median(ratio[i]));
  }
  const double floor = median(rawexec);
  row("Enter to the game's main, ms", cellsof(en, 1, "%.2f", floor),
      "<= " + number(kEnterTimesRawExec, "%.1f") +
          " x raw exec = " + number(kEnterTimesRawExec * floor, "%.2f"),
      within(en[0], kEnterTimesRawExec * floor));
  row("  over the raw exec's, same round", cellsof(over, 1, "%.2f", 1),
      "<= " + number(kEnterTimesRawExec, "%.1f"), within(over[0], kEnterTimesRawExec));
}

// A play record of every level of dir where kvstage reads it (the state
// directory under HOME=/tmp), the last games ended with 0 and 3 in turn;
// returns its path.
std::string writeplayrecord(const GameDir& dir) {
  const std::string state = "/tmp/.local/state/kvstage";
  std::filesystem::create_directories(state);
  const StateDirectory sd(state, std::filesystem::canonical(dir.path()).string());
  std::string bytes = std::string(kPlayRecordHeader) + "\n";
  int k = 0;
  for (const std::string& name : dir.order()) {
    bytes += name + " 2 2027-01-02T14:05:00Z " + (++k % 2 == 0 ? "0 845\n" : "3 60\n");
  }
  std::string path = sd.file(kPlayRecordSuffix);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The work of a run beside the bare grid: instructions counted exactly, the
// peak memory at the largest level count, the first frame on terminals
// without back-colour erase, and Enter to the game's main.
void workfigures(const std::vector<Subject>& subjects, size_t grid, const GameDir& dir, int runs) {
  const int levels = static_cast<int>(dir.order().size());
  GameDir large(numberednames(kLargeLevels));
  // The stage file as the save writes it for this list: what a first run
  // leaves of a file in another order.
  const std::string reversed = reversedmarkfile(large.order());
  large.add("kvstage.stg", reversed);
  scripted(launchfor(subjects[0], large, false), subjects[0], kLargeLevels, {});
  const std::string own = large.read("kvstage.stg");

  std::printf(
      "\nThe work of a run: instructions counted by callgrind, peak memory by wait4 in a small "
      "parent\n\n");
  std::printf("  %-40s", "");
  for (const Subject& s : subjects) std::printf(" %11s", s.name.c_str());
  std::printf(" %11s   %-24s %s\n", "floor", "budget for kvstage", "within");
  // The peers only in the whole run at 160 levels, whose frames they draw
  // their own way.
  const auto each = [&](const std::function<double(const Subject&)>& measure, bool peers = false) {
    std::vector<double> values;
    values.reserve(subjects.size());
    for (const Subject& s : subjects) {
      values.push_back(s.selectorscreen || peers ? measure(s) : -1);
    }
    return values;
  };

  // A run first, so that the whole runs counted find the stage file its
  // save left.
  scripted(launchfor(subjects[0], dir, false), subjects[0], levels, {});
  if (!onpath("valgrind").empty()) {
    const auto run3 = each(
        [&](const Subject& s) { return instructions(s, dir, levels, downs(3, levels)); }, true);
    // Ten Downs more, so that what the start does differently from run to
    // run (the answers' timing) weighs little.
    const auto run13 =
        each([&](const Subject& s) { return instructions(s, dir, levels, downs(13, levels)); });
    std::vector<double> down;
    for (size_t i = 0; i < run3.size(); ++i) {
      down.push_back(run3[i] < 0 || run13[i] < 0 ? -1 : (run13[i] - run3[i]) / 10);
    }
    row("instructions of a whole run, millions", cellsof(run3, 1e6, "%.2f", run3[grid]),
        "<= " + number(kRunMillions, "%.1f"), within(run3[0] / 1e6, kRunMillions));
    // Loading alone: kvstage answering --version, and the floor of loading,
    // an empty C++ program linked as kvstage is.
    std::vector<std::string> loading{
        number(instructions({subjects[0].argv[0], "--version"}, dir.path()) / 1e6, "%.2f")};
    loading.resize(subjects.size(), "-");
    loading.push_back(number(instructions({EMPTYCXX_BINARY}, dir.path()) / 1e6, "%.2f"));
    row("  of it loading: --version; empty C++", loading);
    const double downlimit = std::min(kDownThousands * 1e3, kDownTimesGrid * down[grid]);
    row("instructions of one Down, thousands", cellsof(down, 1e3, "%.0f", down[grid]),
        "<= " + number(kDownThousands, "%.0f") + ", < grid / 8", within(down[0], downlimit));
    const auto largerun = [&](const std::string& marks) {
      return each([&](const Subject& s) {
        large.add("kvstage.stg", marks);
        return s.grid ? -1 : instructions(s, large, kLargeLevels, downs(3, kLargeLevels));
      });
    };
    const auto asown = largerun(own);
    row("32,767 levels, whole run, millions", cellsof(asown, 1e6, "%.2f", -1),
        "<= " + number(kLargeRunMillions, "%.0f"), within(asown[0] / 1e6, kLargeRunMillions));
    const auto other = largerun(reversed);
    row("  the stage file in another order", cellsof(other, 1e6, "%.2f", -1),
        "<= " + number(kLargeOtherOrderMillions, "%.0f"),
        within(other[0] / 1e6, kLargeOtherOrderMillions));
    const auto without = each([&](const Subject& s) {
      ::unlink((large.path() + "/kvstage.stg").c_str());
      return s.grid ? -1 : instructions(s, large, kLargeLevels, downs(3, kLargeLevels));
    });
    row("  no stage file", cellsof(without, 1e6, "%.2f", -1), "<= the file in save order",
        within(without[0], asown[0]));
    {
      // Read and matched at start, and its marks drawn: within the same budget.
      const std::string record = writeplayrecord(large);
      const auto played = largerun(own);
      std::filesystem::remove(record);
      row("  a play record of every level", cellsof(played, 1e6, "%.2f", -1),
          "<= " + number(kLargeRunMillions, "%.0f"), within(played[0] / 1e6, kLargeRunMillions));
      const std::string small = writeplayrecord(dir);
      const auto run3played =
          each([&](const Subject& s) { return instructions(s, dir, levels, downs(3, levels)); });
      std::filesystem::remove(small);
      row("whole run, a play record of every level", cellsof(run3played, 1e6, "%.2f", -1),
          "<= " + number(kRunMillions, "%.1f"), within(run3played[0] / 1e6, kRunMillions));
    }
    large.add("kvstage.stg", own);
    const auto find2 = each([&](const Subject& s) {
      return s.grid ? -1 : instructions(s, large, kLargeLevels, unmatched(2));
    });
    const auto find1 = each([&](const Subject& s) {
      return s.grid ? -1 : instructions(s, large, kLargeLevels, unmatched(1));
    });
    std::vector<double> findkey;
    for (size_t i = 0; i < find2.size(); ++i) {
      findkey.push_back(find2[i] < 0 || find1[i] < 0 ? -1 : find2[i] - find1[i]);
    }
    row("find key, no match, 32,767 names, mill.", cellsof(findkey, 1e6, "%.2f", -1),
        "<= " + number(kFindKeyMillions, "%.0f"), within(findkey[0] / 1e6, kFindKeyMillions));
  }

  // Interleaved rounds of the timed and the sized figures; round 0 warms.
  // Each run's peak memory is written beside the game directory.
  const std::string peakfile = large.path() + ".peak";
  std::vector<std::vector<double>> peakrev(subjects.size()), peaknone(subjects.size());
  std::vector<std::vector<double>> peak(subjects.size()), tmux(subjects.size()),
      screen(subjects.size());
  for (int r = 0; r <= runs; ++r) {
    for (size_t i = 0; i < subjects.size(); ++i) {
      const Subject& s = subjects[i];
      if (!s.selectorscreen) continue;
      const auto peakrun = [&] {
        ::unlink(peakfile.c_str());
        return peakof(scripted(peaklaunch(launchfor(s, large, false), peakfile), s, kLargeLevels,
                               downs(3, kLargeLevels)),
                      peakfile);
      };
      large.add("kvstage.stg", own);
      const auto ended = peakrun();
      const double t = framebytesas(s, dir, levels, "tmux-256color");
      const double sc = framebytesas(s, dir, levels, "screen");
      large.add("kvstage.stg", reversed);
      const auto endedrev = peakrun();
      ::unlink((large.path() + "/kvstage.stg").c_str());
      const auto endednone = peakrun();
      if (r == 0) continue;
      if (ended) peak[i].push_back(*ended);
      if (endedrev) peakrev[i].push_back(*endedrev);
      if (endednone) peaknone[i].push_back(*endednone);
      if (t >= 0) tmux[i].push_back(t);
      if (sc >= 0) screen[i].push_back(sc);
    }
  }
  ::unlink(peakfile.c_str());
  const auto medians = [](const std::vector<std::vector<double>>& v) {
    std::vector<double> m;
    m.reserve(v.size());
    for (const auto& samples : v) m.push_back(median(samples));
    return m;
  };
  const auto p = medians(peak);
  row("peak memory, 32,767 levels, MiB", cellsof(p, 1, "%.2f", p[grid]),
      "<= " + number(kPeakMb, "%.1f") + ", 5 MiB", within(p[0], std::min(kPeakMb, kPeakMib)));
  const auto prev = medians(peakrev);
  row("  the stage file in another order, MiB", cellsof(prev, 1, "%.2f", -1), "<= 5 MiB",
      within(prev[0], kPeakMib));
  const auto pnone = medians(peaknone);
  row("  no stage file, MiB", cellsof(pnone, 1, "%.2f", -1), "<= 5 MiB",
      within(pnone[0], kPeakMib));
  for (const auto& [term, figures] :
       {std::pair{"tmux-256color", medians(tmux)}, std::pair{"screen", medians(screen)}}) {
    const std::string what = std::string("first frame, ") + term + ", bytes";
    row(what.c_str(), cellsof(figures, 1, "%.0f", figures[grid]), "<= grid",
        within(figures[0], figures[grid]));
  }
  enterfigures(subjects, levels, runs * kEnterRoundsPerRun);
  std::printf(
      "\n  Instructions of a whole run as above, for the peers too (fzf with Go's async\n"
      "  preemption off, which callgrind cannot follow); loading alone is kvstage answering\n"
      "  --version, beside an empty C++ program linked as kvstage is. One Down is a run with\n"
      "  13 Downs less the run with three, by ten; a find key is the run typing two keys no\n"
      "  name holds less the run typing one. At 32,767 levels a stage file names every level,\n"
      "  in the order the save writes it (an Esc that changes nothing), or reversed. Floors:\n"
      "  the bare grid; for Enter, a program that reads one key raw and execs the game.\n");
}

// Names the peers that are not installed, to compare with where they are.
void missingpeers() {
  std::string missing;
  for (const char* peer : {"fzy", "fzf", "dialog", "whiptail"}) {
    if (onpath(peer).empty()) missing += std::string(missing.empty() ? "" : " ") + peer;
  }
  if (!missing.empty()) {
    std::printf("\n  Not installed, so not compared with: %s (scripts/deps.sh's bench list)\n",
                missing.c_str());
  }
}

// The peers a user might pick instead, those installed, on the same names:
// two fuzzy finders that read them on standard input and draw a list that
// fills the screen, and two menus that take them as arguments. Each is run
// by its path, so that callgrind counts the program itself.
std::vector<Subject> peers(const std::vector<std::string>& names, const GameDir& lists) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  lists.add("names", text);
  const std::string input = lists.path() + "/names";
  std::vector<std::string> menu{"--menu", "Choose a level", "50", "80", "40"};
  for (size_t i = 0; i < names.size(); ++i) {
    menu.push_back(std::to_string(i + 1));
    menu.push_back(names[i]);
  }
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool fromstdin;
    bool drawsonstderr;
  } kinds[] = {{"fzy", {"--lines=48"}, true, false},
               {"fzf", {"--layout=reverse"}, true, true},
               {"dialog", menu, false, false},
               {"whiptail", menu, false, false}};
  std::vector<Subject> found;
  for (const auto& kind : kinds) {
    const std::string path = onpath(kind.name);
    if (path.empty()) continue;
    Subject s{kind.name, {path}, false};
    s.argv.insert(s.argv.end(), kind.args.begin(), kind.args.end());
    if (kind.fromstdin) s.input = input;
    s.drawsonstderr = kind.drawsonstderr;
    found.push_back(s);
  }
  return found;
}

}  // namespace

int run(int argc, char** argv) {
  std::string kvstage = KVSTAGE_BINARY;
  std::string compare;
  int runs = 9;
  bool scale = true;
  bool workonly = false;    // only the work of a run
  bool screenonly = false;  // only the screen's work
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (a == "--no-scale") scale = false;
    if (a == "--work-only") workonly = true;
    if (a == "--screen-work-only") screenonly = true;
    if (a == "--kvstage" && i + 1 < argc) kvstage = argv[++i];
    if (a == "--compare" && i + 1 < argc) compare = argv[++i];
    if (a == "--escdelay" && i + 1 < argc) escdelay = argv[++i];
  }

  GameDir dir(themednames());
  GameDir paged(numberednames(kPagedLevels));
  const std::vector<std::string> names = dir.order();
  const int levels = static_cast<int>(names.size());
  std::vector<Subject> subjects{{"kvstage", {kvstage}, true}};
  if (!compare.empty()) subjects.push_back({"compared", {compare}, true});
  subjects.push_back({"bare C grid", {BASELINE_BINARY}, true, true});
  const GameDir lists({});
  const std::vector<Subject> others = peers(names, lists);
  subjects.insert(subjects.end(), others.begin(), others.end());
  const size_t grid = compare.empty() ? 1 : 2;  // the bare grid's column
  std::vector<Samples> samples(subjects.size());
  Samples atonce;  // the bare grid without an Esc wait: the floor of ending at once
  std::vector<double> emptyc, emptycxx;  // CPU of starting a program, without and with C++
  std::vector<bool> complete(subjects.size(), true);

  if (screenonly) {
    keyfigures(subjects[0], dir, paged);
    return 0;
  }
  if (workonly) {
    workfigures(subjects, grid, dir, runs);
    for (const Subject& s : subjects) {
      if (s.selectorscreen && !s.grid) keyfigures(s, dir, paged);
    }
    return 0;
  }
  // Round 0 only warms the caches. Each round runs every subject once, so
  // that a busy spell of the machine falls on all of them alike.
  for (int r = 0; r <= runs; ++r) {
    Samples warm;
    const double c = timedrun({EMPTY_BINARY}, dir.path()).cpums;
    const double cxx = timedrun({EMPTYCXX_BINARY}, dir.path()).cpums;
    if (r > 0) {
      emptyc.push_back(c);
      emptycxx.push_back(cxx);
    }
    std::vector<double> roundcpu(subjects.size(), -1);  // each one's whole run this round
    for (size_t i = 0; i < subjects.size(); ++i) {
      Samples& out = r == 0 ? warm : samples[i];
      const Subject& s = subjects[i];
      const size_t had = out.cpums.size();
      complete[i] = wholerun(s, dir, levels, false, out) && complete[i];
      if (out.cpums.size() > had) roundcpu[i] = out.cpums.back();
      if (s.selectorscreen) complete[i] = wholerun(s, dir, levels, true, out) && complete[i];
      if (s.grid) {
        complete[i] = wholerun(s, dir, levels, true, r == 0 ? warm : atonce, "0") && complete[i];
      }
      if (r % 3 == 1) complete[i] = keysrun(s, dir, levels, out) && complete[i];
      if (r % 3 == 1 && s.selectorscreen && !s.grid) {
        samples[i].paged = pagerun(s, paged, out) && samples[i].paged;
      }
    }
    for (size_t i = 0; i < subjects.size(); ++i) {
      if (r > 0 && roundcpu[i] >= 0 && roundcpu[grid] > 0) {
        samples[i].cpuratio.push_back(roundcpu[i] / roundcpu[grid]);
      }
    }
  }
  for (size_t i = 0; i < subjects.size(); ++i) {
    if (!complete[i]) {
      std::printf("%s: a frame did not come within %lld ms; its figures are incomplete\n",
                  subjects[i].name.c_str(), static_cast<long long>(kTimeout.count()));
    }
  }

  std::printf(
      "80x50 pseudo-terminal, TERM=xterm-256color, LANG=C.UTF-8, %d levels; medians of %d "
      "interleaved runs\n",
      levels, runs);
  if (!escdelay.empty()) std::printf("ESCDELAY=%s for every program\n", escdelay.c_str());
  std::printf("\n  %-40s", "");
  for (const Subject& s : subjects) std::printf(" %11s", s.name.c_str());
  std::printf(" %11s   %-24s %s\n", "floor", "budget for kvstage", "within");

  // A row's cells: each subject's median, then the floor.
  const auto figure = [&](auto member, const char* format, double floor = -1) {
    std::vector<std::string> cells;
    std::vector<double> values;
    for (const Samples& s : samples) {
      values.push_back(median(s.*member));
      cells.push_back(number(values.back(), format));
    }
    cells.push_back(number(floor, format));
    return std::pair{cells, values};
  };
  const auto upto = [](double limit, const char* format) { return "<= " + number(limit, format); };

  const double runtime = median(emptycxx) - median(emptyc);
  {
    const double floor = median(samples[grid].cpums);
    const auto [cells, v] = figure(&Samples::cpums, "%.2f", floor);
    const double limit = kCpuTimesGrid * floor + runtime;
    row("CPU of a whole run, ms", cells,
        "<= " + number(kCpuTimesGrid, "%.1f") + " x grid + C++ = " + number(limit, "%.2f"),
        within(v[0], limit));
  }
  row("  CPU over the bare grid's, same round", figure(&Samples::cpuratio, "%.2f", 1).first);
  {
    const auto [cells, v] = figure(&Samples::framebytes, "%.0f", median(samples[0].framefloor));
    row("first frame, bytes", cells, upto(kFrameBytes, "%.0f"), within(v[0], kFrameBytes));
  }
  {
    const auto [cells, v] = figure(&Samples::downbytes, "%.0f", median(samples[0].downfloor));
    row("one Down, bytes", cells, upto(kDownBytes, "%.0f"), within(v[0], kDownBytes));
  }
  {
    const auto [cells, v] = figure(&Samples::kittyescms, "%.2f", median(atonce.kittyescms));
    row("Esc to end, kitty-protocol terminal, ms", cells, upto(kKittyEscMs, "%.0f"),
        within(v[0], kKittyEscMs));
  }
  {
    const auto [cells, v] = figure(&Samples::escms, "%.2f", median(samples[grid].escms));
    row("Esc to end, other terminals, ms", cells, upto(kEscMs, "%.0f"), within(v[0], kEscMs));
  }
  row("one Up, bytes", figure(&Samples::upbytes, "%.0f").first);
  row("page change (PgDn, 300 levels), bytes", figure(&Samples::pagebytes, "%.0f").first);
  row("start to first frame, ms", figure(&Samples::framems, "%.2f").first);
  row("key to end of its frame, ms", figure(&Samples::keyms, "%.2f").first);
  row("CPU, kitty-protocol terminal, ms", figure(&Samples::kittycpums, "%.2f").first);
  std::vector<std::string> flags;
  for (size_t i = 0; i < subjects.size(); ++i) {
    const Samples& s = samples[i];
    flags.push_back(!subjects[i].selectorscreen || s.kittyruns == 0
                        ? "-"
                        : std::to_string(s.pushed) + "/" + std::to_string(s.kittyruns));
  }
  flags.emplace_back("");
  row("kitty flag 1 pushed at Esc, runs", flags);
  std::printf(
      "  CPU of an empty program: %.2f ms in C, %.2f ms in C++; the C++ runtime costs %.2f ms,\n"
      "  and the bare grid with it would take %.2f ms\n",
      median(emptyc), median(emptycxx), runtime, median(samples[grid].cpums) + runtime);
  for (size_t i = 0; i < subjects.size(); ++i) {
    const Samples& s = samples[i];
    if (s.leftpushed > 0) {
      std::printf("  %s left the kitty flags pushed at its end in %d of %d runs\n",
                  subjects[i].name.c_str(), s.leftpushed, s.kittyruns);
    }
    if (subjects[i].selectorscreen && !subjects[i].grid && !s.paged) {
      std::printf("  %s shows no pages: no page change to measure\n", subjects[i].name.c_str());
    }
  }
  missingpeers();
  std::printf(
      "\n  A whole run: start, first frame, three Down keys, Esc; CPU is the child's user +\n"
      "  system time, and its ratio the median over the rounds of each run's CPU over the\n"
      "  bare grid's in the same round. Frames of kvstage and the grid end when the screen\n"
      "  shows them complete; the peers' when %lld ms pass silent after a frame's first byte.\n"
      "  The kitty-protocol terminal answers CSI ? u with its flags and sends Esc as CSI 27 u\n"
      "  while flag 1 is pushed; the other terminals answer only the device attributes.\n"
      "  Floors: CPU, the bare grid; bytes, the characters alone that kvstage's frame changes;\n"
      "  Esc, the bare grid with ESCDELAY=0 (ending at once) and with its ESCDELAY of 20 ms.\n",
      static_cast<long long>(kDialogQuiet.count()));

  workfigures(subjects, grid, dir, runs);
  for (const Subject& s : subjects) {
    if (s.selectorscreen && !s.grid) keyfigures(s, dir, paged);
  }
  if (!scale) return 0;
  std::printf("\nStart-up with a stage mark file naming every level (reversed, lower case)\n\n");
  std::printf("  %8s %16s %10s %14s   %-30s %s\n", "levels", "first frame, ms", "ls -f, ms",
              "readdir, ms", "budget", "within");
  const Startup small = startup(kvstage, READDIRS_BINARY, 8192, runs);
  const Startup large = startup(kvstage, READDIRS_BINARY, 32767, runs);
  std::printf("  %8d %16.2f %10.2f %14.2f\n", small.levels, small.firstms, small.lsms,
              small.readdirms);
  const double limit = kScaleTimesLs * large.lsms + kScalePlusMs;
  const std::string budget = "<= " + number(kScaleTimesLs, "%.1f") + " x ls -f + " +
                             number(kScalePlusMs, "%.0f") + " = " + number(limit, "%.2f");
  std::printf("  %8d %16.2f %10.2f %14.2f   %-30s %s\n", large.levels, large.firstms, large.lsms,
              large.readdirms, budget.c_str(), within(large.firstms, limit));
  std::printf("  growth from 8192 to 32767 levels: %.2f x\n", large.firstms / small.firstms);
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
