#include "selector/handoff.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "process/signalwatch.h"
#include "selector/dosboxconf.h"
#include "selector/dosdrive.h"
#include "selector/doslog.h"
#include "selector/gameprogram.h"

namespace kvstage {

namespace {

// The lines of DOSBox's log that stand under the line saying it ended early.
constexpr size_t kLogLinesTold = 5;
// The columns of row 3, where the line goes after the level's name.
constexpr size_t kRowThreeWidth = 80;

std::string signalname(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "unknown";
}

GameEnd exitwith(int status) {
  GameEnd end;
  end.status = status;
  return end;
}

// Row 3's line after a game under --return, after the level's name.
std::string endline(const ChildEnd& end) {
  if (end.signal != 0) {
    return ": the game was ended by signal " + std::to_string(end.signal) + " (" +
           signalname(end.signal) + ").";
  }
  return ": the game ended with status " + std::to_string(end.status) + ".";
}

// The process ends by sig, once all is given back and put away.
GameEnd endby(Launcher& launcher, int sig) {
  std::fflush(nullptr);
  launcher.endbysignal(sig);
  return exitwith(128 + sig);
}

// What a run saw of the game, for the play record: nothing (it never
// started), its start alone (DOSBox ended first), or its end.
enum class Seen { nothing, start, end };

// How the process goes on after a child that started has ended: by the
// signal passed on to the child, whatever the child's status, where this
// process was asked to end meanwhile; else back to the grid under --return;
// else with the child's status, or by the signal that ended it.
GameEnd afterchild(PlayRecorder* played, const GameStart& game, const ChildEnd& end, int status,
                   const std::string& line, Seen seen = Seen::end) {
  if (played != nullptr && seen != Seen::nothing) {
    // A signal counts as the shell's status for it.
    const int ended = end.signal != 0 ? 128 + end.signal : status;
    played->started(seen == Seen::end ? std::optional(ended) : std::nullopt, game.clock());
  }
  if (end.askedtoend != 0) return endby(game.launcher, end.askedtoend);
  if (game.returntogrid) return GameEnd{true, 0, line};
  if (end.signal != 0) return endby(game.launcher, end.signal);
  return exitwith(status);
}

// Whether DOSBox ended before the game did because the run was ended from
// outside: by a signal passed on to it (afterchild ends the process by it),
// or by the terminal's Ctrl-C or Ctrl-\, which reached DOSBox itself and end
// the process as they end the grid. Nothing is said of DOSBox then.
bool endedfromoutside(const ChildEnd& end) { return end.askedtoend != 0 || end.key != 0; }

std::vector<char*> argvof(std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Where DOSBox's output goes: the state directory's dosbox.log, else
// nowhere (empty).
std::string logpath(const StateDirectory* statedir) {
  if (statedir == nullptr || !statedir->known() || statedir->make()) return "";
  return statedir->path() + "/dosbox.log";
}

// What a run of DOSBox came to.
struct DosOutcome {
  std::optional<GameEnd> failed;  // DOSBox did not start: the end of the run
  ChildEnd end;
  int status = 0;
  std::string line;
  Seen seen = Seen::end;
};

DosOutcome failedwith(int status) { return DosOutcome{exitwith(status), {}, 0, ""}; }

// Keeps the level a game started on, for the next run to select.
void keeplast(LastPlayed* lastplayed, FILE* err, const char* level) {
  const int kept = lastplayed != nullptr ? lastplayed->keep(level) : 0;
  if (kept != 0) {
    std::fprintf(err, "kvstage: the last level played could not be kept in %s: %s\n",
                 lastplayed->where().c_str(), std::strerror(kept));
  }
}

// One run of the emulator on a level.
struct DosRun {
  std::string emulator;  // as the player named it: KVSTAGE_DOSBOX's program, else DOSBox
  std::vector<std::string> words;
  const std::string& game;  // its name in the directory
  const std::string& level;
  std::string home;         // HOME, for the paths said
  bool named = false;       // KVSTAGE_DOSBOX names the emulator
  bool ownconf = false;     // the game directory's configuration, without its autoexec
  bool textoutput = false;  // DOSBox draws in the terminal
};

// The emulator never ran: why, and the status a shell gives.
DosOutcome notstarted(FILE* err, const DosRun& run, const ChildEnd& end) {
  const char* program = run.words[0].c_str();
  const bool there = end.failure.step != FailStep::search;
  if (!there && run.named) {
    std::fprintf(err, "kvstage: KVSTAGE_DOSBOX names %s, which cannot be found\n", program);
    return failedwith(127);
  }
  if (!there) {
    std::fprintf(err,
                 "kvstage: %s is a DOS program and needs DOSBox: install the dosbox package, "
                 "or name the emulator in KVSTAGE_DOSBOX\n",
                 run.game.c_str());
    return failedwith(127);
  }
  std::fprintf(err, "kvstage: cannot start %s: %s\n", program, std::strerror(end.failure.error));
  return failedwith(126);
}

// The emulator ran but the game did not: no status of the game's.
DosOutcome gamenotstarted(FILE* err, const DosRun& run, ChildEnd end, const std::string& reason) {
  const std::string said = run.emulator + " did not start " + run.game + ": " + reason;
  std::fprintf(err, "kvstage: %s\n", said.c_str());
  end.signal = 0;
  return DosOutcome{std::nullopt, end, 1, ": " + said, Seen::nothing};
}

// The emulator ended before the game did: where to look, and its last own
// lines.
DosOutcome endedearly(FILE* err, LastPlayed* lastplayed, const DosRun& run, const ChildEnd& end,
                      const DosLog& log) {
  keeplast(lastplayed, err, run.level.c_str());
  const std::string& home = run.home;
  const std::string said = run.emulator + " ended before " + run.game + " did";
  const bool kept = log.fd() >= 0;
  std::string where;
  if (!run.textoutput) where = kept ? "; see " + log.path() : "; no log was kept";
  std::fprintf(err, "kvstage: %s%s\n", said.c_str(), where.c_str());
  const std::optional<std::string> conf = run.ownconf ? std::nullopt : exitingconf(home);
  if (conf) {
    std::fprintf(err, "kvstage: the autoexec of %s ends with exit, before kvstage's commands\n",
                 conf->c_str());
  }
  if (kept) {
    for (const std::string& line : lastlines(log.path(), kLogLinesTold)) {
      std::fprintf(err, "%s\n", line.c_str());
    }
  }
  std::fflush(err);
  std::string line = ": " + said;
  if (conf) {
    line = ": " + run.emulator + " ended at the autoexec's exit in " + tildepath(*conf, home);
  } else if (kept) {
    // Row 3 holds 80 columns: the log's path counts more than the game's name.
    const std::string see = "; see " + tildepath(log.path(), home);
    if (run.level.size() + line.size() + see.size() > kRowThreeWidth) {
      line = ": " + run.emulator + " ended early";
    }
    line += see;
  }
  return DosOutcome{std::nullopt, end, end.status != 0 ? end.status : 1, line, Seen::start};
}

// What the private drive says of a run that started.
DosOutcome afterdos(FILE* err, LastPlayed* lastplayed, const DosRun& run, const DosDrive& drive,
                    const ChildEnd& end, const DosLog& log) {
  if (!drive.intact()) {
    return gamenotstarted(err, run, end,
                          "its drive " + drive.path() + " is not kvstage's any more");
  }
  const DosStatus status = dosstatus(drive.read(kStatusName).value_or(""));
  if (status.nogame) return gamenotstarted(err, run, end, "it is not on drive C:");
  if (!status.errorlevel && endedfromoutside(end)) {
    // The key ends the process as on the grid; a signal passed on, in afterchild.
    const std::optional<GameEnd> key =
        end.askedtoend == 0 ? std::optional(exitwith(128 + end.key)) : std::nullopt;
    return DosOutcome{key, end, 1, "", Seen::start};
  }
  if (!status.errorlevel) return endedearly(err, lastplayed, run, end, log);
  keeplast(lastplayed, err, run.level.c_str());
  ChildEnd played = end;
  played.status = *status.errorlevel;
  played.signal = 0;
  return DosOutcome{std::nullopt, played, *status.errorlevel, endline(played)};
}

// A DOS game runs in the emulator, as a child, from a batch that writes
// down the errorlevel it ended with. The private drive is gone when this
// returns.
DosOutcome rundos(FILE* err, LastPlayed* lastplayed, const GameStart& start, const Game& game,
                  const std::string& level) {
  Launcher& launcher = start.launcher;
  DosRun run{"DOSBox", emulatorwords(launcher.variable("KVSTAGE_DOSBOX")), *game.file, level,
             launcher.variable("HOME")};
  run.named = !run.words.empty();
  if (run.named) run.emulator = run.words[0];
  if (!run.named) run.words = {"dosbox"};
  run.ownconf = game.conf.has_value();
  run.textoutput = game.textoutput;
  const std::string base =
      drivebase(launcher.variable("XDG_RUNTIME_DIR"), launcher.variable("TMPDIR"));
  DosDrive drive(base);
  if (drive.write(kBatchName, dosbatch(run.game, level)) || !drive.intact()) {
    std::fprintf(err, "kvstage: cannot make DOSBox's batch in %s: %s\n", base.c_str(),
                 std::strerror(drive.error() ? drive.error().error : EPERM));
    return failedwith(1);
  }
  std::vector<std::string> args = dosboxarguments(run.words, game.conf, drive.path());
  std::vector<char*> argv = argvof(args);
  DosLog log(game.textoutput ? "" : logpath(start.statedir));
  ChildSetup setup;
  setup.search = true;
  if (!game.textoutput) {
    setup.outputfd = log.fd();
    if (log.fd() < 0) setup.output = "/dev/null";
    // The game plays in a window of its own: the terminal says so meanwhile.
    setup.started = [&] {
      std::fprintf(err, "Playing %s in DOSBox.%s\n", level.c_str(),
                   start.returntogrid ? " kvstage comes back when it ends." : "");
      std::fflush(err);
    };
  }
  std::fflush(nullptr);
  const ChildEnd end = launcher.runchild(run.words[0].c_str(), argv.data(), setup);
  log.finish(end.started);
  if (!end.started) return notstarted(err, run, end);
  return afterdos(err, lastplayed, run, drive, end, log);
}

GameEnd startdos(FILE* err, const Stores& stores, const GameStart& start, const Game& game,
                 const std::string& level) {
  const DosOutcome ran = rundos(err, stores.lastplayed, start, game, level);
  if (ran.failed) return *ran.failed;
  return afterchild(stores.played, start, ran.end, ran.status, ran.line, ran.seen);
}

// A native game: in this process's place, or as a child under --return.
// The level is kept only for a game that started; one kept for a
// replacement that failed is taken back where it can be.
GameEnd startnative(FILE* err, const Stores& stores, const GameStart& start, const Game& game,
                    char* level) {
  const char* file = game.file->c_str();
  std::string program = kGameProgram;
  char dat[] = "-dat";
  char* const argv[] = {program.data(), dat, level, nullptr};
  LastPlayed* lastplayed = stores.lastplayed;
  // The files kept at the start, and taken back after a failed one, go by
  // one look at the state directory, the first of them.
  const StateDirectory::Held held(start.statedir);
  int error = 0;
  if (start.returntogrid) {
    const ChildEnd end = start.launcher.runchild(file, argv, ChildSetup{});
    if (end.started) {
      keeplast(lastplayed, err, level);
      return afterchild(stores.played, start, end, end.status, endline(end));
    }
    error = end.failure.error;
  } else {
    // A signal that came since the terminal was given back ends the run
    // here: the game would never hear of it.
    if (const int sig = stopsignal(); sig != 0) return endby(start.launcher, sig);
    const std::optional<std::string> before =
        lastplayed != nullptr ? lastplayed->read() : std::nullopt;
    // A level kept already is not written again, nor taken back.
    const bool keptalready = before == level;
    if (!keptalready) keeplast(lastplayed, err, level);
    // The game takes this process's place: its start is recorded first.
    if (stores.played != nullptr) stores.played->started(std::nullopt, start.clock());
    // The game starts all the same where the level could not be kept: only
    // the next run's first selection is lost.
    std::fflush(nullptr);
    error = start.launcher.replace(file, argv).error;
    if (before && !keptalready) lastplayed->keep(*before);
    if (stores.played != nullptr) stores.played->takeback();
  }
  if (game.kind == ProgramKind::windows) {
    std::fprintf(err, "kvstage: %s is a Windows program and cannot be started here: %s\n", file,
                 std::strerror(error));
    return exitwith(126);
  }
  std::fprintf(err, "kvstage: cannot start %s: %s\n", file, std::strerror(error));
  return exitwith(error == ENOENT ? 127 : 126);
}

// Whether DOSBox has somewhere to draw but the terminal: DISPLAY,
// WAYLAND_DISPLAY or SDL_VIDEODRIVER is set and not empty.
bool hasdisplay(const Launcher& launcher) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    if (!launcher.variable(name).empty()) return true;
  }
  return false;
}

// Row 3's colours, as a text screen numbers them: light red for a level
// refused, yellow for the question.
constexpr int kRefusedColour = 12;
constexpr int kNoDisplayColour = 14;
constexpr char kNoDisplay[] =
    "No display: DOSBox would draw the game as text here. Enter: play anyway.";

// Why a DOS game is not given this level, if it is not.
std::optional<Note> dosrefusal(const GameFiles& files, const char* name) {
  if (!isdosname(name)) return Note{name, ": DOS cannot open this name.", kRefusedColour};
  if (const std::optional<std::string>& other = files.twin ? files.twin : files.alias) {
    return Note{name, ": DOS cannot tell this name from " + *other + ".", kRefusedColour};
  }
  return std::nullopt;
}

}  // namespace

void tellnotice(FILE* err, const std::string& notice) {
  if (!notice.empty()) std::fprintf(err, "kvstage: %s\n", notice.c_str());
}

void warnunsaved(FILE* err, const SaveResult& saved) {
  if (saved.changed && saved.failure) {
    std::fprintf(err, "kvstage: the marks could not be saved in %s\n", saved.why().c_str());
  }
}

std::optional<Note> HandOff::holdback(const char* level, bool playanyway) {
  Directory& directory = stores_.directory;
  // The exact name, the usual one, is looked at first: a file of that name is
  // the game whatever else the directory holds, and one that is not DOS's
  // needs nothing more of the directory.
  found_ = Game{};
  if (directory.holds(kGameProgram)) {
    found_.file = kGameProgram;
    found_.kind = game_.launcher.kindof(kGameProgram);
    if (found_.kind != ProgramKind::dos) return std::nullopt;
  }
  GameFiles files = scangame(directory, level);
  if (!found_.file) {
    found_.file = std::move(files.game);
    if (found_.file) found_.kind = game_.launcher.kindof(*found_.file);
    if (found_.kind != ProgramKind::dos) return std::nullopt;
  }
  if (std::optional<Note> refused = dosrefusal(files, level)) return refused;
  found_.conf = std::move(files.conf);
  found_.textoutput = !hasdisplay(game_.launcher);
  if (!found_.textoutput || playanyway) return std::nullopt;
  return Note{"", kNoDisplay, kNoDisplayColour, true};
}

GameEnd HandOff::start(LevelList& bl, StartMarks& start, int num) {
  // The level list is gone before the game starts: its name is taken here,
  // once, and the next round finds the level by it.
  level_ = numtolevel(num, bl)->name;
  FILE* err = streams_.err;
  if (stores_.played != nullptr) stores_.played->starting(num, level_.c_str(), game_.clock());
  const SaveResult saved = savefiles(bl, stores_.stagefile, start);
  killlist(bl);
  streams_.console.leave();
  tellnotice(err, streams_.notice);
  warnunsaved(err, saved);
  std::fflush(nullptr);
  if (!found_.file) {
    std::fprintf(err, "kvstage: cannot start %s: %s\n", kGameProgram, std::strerror(ENOENT));
    return exitwith(127);
  }
  if (found_.kind == ProgramKind::dos) return startdos(err, stores_, game_, found_, level_);
  return startnative(err, stores_, game_, found_, level_.data());
}

}  // namespace kvstage
