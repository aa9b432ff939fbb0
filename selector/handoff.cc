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
GameEnd afterchild(const Surroundings& around, const ChildEnd& end, int status,
                   const std::string& line, Seen seen = Seen::end) {
  if (around.played != nullptr && seen != Seen::nothing) {
    // A signal counts as the shell's status for it.
    const int ended = end.signal != 0 ? 128 + end.signal : status;
    around.played->started(seen == Seen::end ? std::optional(ended) : std::nullopt, around.clock());
  }
  if (end.askedtoend != 0) return endby(around.launcher, end.askedtoend);
  if (around.returntogrid) return GameEnd{true, 0, line};
  if (end.signal != 0) return endby(around.launcher, end.signal);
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
  bool named = false;    // KVSTAGE_DOSBOX names the emulator
  bool ownconf = false;  // the game directory's configuration, without its autoexec
};

// The emulator never ran: why, and the status a shell gives.
DosOutcome notstarted(const Surroundings& around, const DosRun& run, const ChildEnd& end) {
  const char* program = run.words[0].c_str();
  const bool there = end.failure.step != FailStep::search;
  if (!there && run.named) {
    std::fprintf(around.err, "kvstage: KVSTAGE_DOSBOX names %s, which cannot be found\n", program);
    return failedwith(127);
  }
  if (!there) {
    std::fprintf(around.err,
                 "kvstage: %s is a DOS program and needs DOSBox: install the dosbox package, "
                 "or name the emulator in KVSTAGE_DOSBOX\n",
                 run.game.c_str());
    return failedwith(127);
  }
  std::fprintf(around.err, "kvstage: cannot start %s: %s\n", program,
               std::strerror(end.failure.error));
  return failedwith(126);
}

// The emulator ran but the game did not: no status of the game's.
DosOutcome gamenotstarted(const Surroundings& around, const DosRun& run, ChildEnd end,
                          const std::string& reason) {
  const std::string said = run.emulator + " did not start " + run.game + ": " + reason;
  std::fprintf(around.err, "kvstage: %s\n", said.c_str());
  end.signal = 0;
  return DosOutcome{std::nullopt, end, 1, ": " + said, Seen::nothing};
}

// The emulator ended before the game did: where to look, and its last own
// lines.
DosOutcome endedearly(const Surroundings& around, const DosRun& run, const ChildEnd& end,
                      const DosLog& log, bool textoutput) {
  keeplast(around.lastplayed, around.err, run.level.c_str());
  const std::string home = around.launcher.variable("HOME");
  const std::string said = run.emulator + " ended before " + run.game + " did";
  const bool kept = log.fd() >= 0;
  std::string where;
  if (!textoutput) where = kept ? "; see " + log.path() : "; no log was kept";
  std::fprintf(around.err, "kvstage: %s%s\n", said.c_str(), where.c_str());
  const std::optional<std::string> conf = run.ownconf ? std::nullopt : exitingconf(home);
  if (conf) {
    std::fprintf(around.err,
                 "kvstage: the autoexec of %s ends with exit, before kvstage's commands\n",
                 conf->c_str());
  }
  if (kept) {
    for (const std::string& line : lastlines(log.path(), kLogLinesTold)) {
      std::fprintf(around.err, "%s\n", line.c_str());
    }
  }
  std::fflush(around.err);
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
DosOutcome afterdos(const Surroundings& around, const DosRun& run, const DosDrive& drive,
                    const ChildEnd& end, const DosLog& log, bool textoutput) {
  if (!drive.intact()) {
    return gamenotstarted(around, run, end,
                          "its drive " + drive.path() + " is not kvstage's any more");
  }
  const DosStatus status = dosstatus(drive.read(kStatusName).value_or(""));
  if (status.nogame) return gamenotstarted(around, run, end, "it is not on drive C:");
  if (!status.errorlevel && endedfromoutside(end)) {
    // The key ends the process as on the grid; a signal passed on, in afterchild.
    const std::optional<GameEnd> key =
        end.askedtoend == 0 ? std::optional(exitwith(128 + end.key)) : std::nullopt;
    return DosOutcome{key, end, 1, "", Seen::start};
  }
  if (!status.errorlevel) return endedearly(around, run, end, log, textoutput);
  keeplast(around.lastplayed, around.err, run.level.c_str());
  ChildEnd played = end;
  played.status = *status.errorlevel;
  played.signal = 0;
  return DosOutcome{std::nullopt, played, *status.errorlevel, endline(played)};
}

// A DOS game runs in the emulator, as a child, from a batch that writes
// down the errorlevel it ended with. The private drive is gone when this
// returns.
DosOutcome rundos(const Surroundings& around, const Game& game, const std::string& level) {
  DosRun run{"DOSBox", emulatorwords(around.launcher.variable("KVSTAGE_DOSBOX")), *game.file,
             level};
  run.named = !run.words.empty();
  if (run.named) run.emulator = run.words[0];
  if (!run.named) run.words = {"dosbox"};
  const std::string base =
      drivebase(around.launcher.variable("XDG_RUNTIME_DIR"), around.launcher.variable("TMPDIR"));
  DosDrive drive(base);
  if (drive.write(kBatchName, dosbatch(run.game, level)) || !drive.intact()) {
    std::fprintf(around.err, "kvstage: cannot make DOSBox's batch in %s: %s\n", base.c_str(),
                 std::strerror(drive.error() ? drive.error().error : EPERM));
    return failedwith(1);
  }
  const std::optional<std::string> conf = findconf(around.directory);
  run.ownconf = conf.has_value();
  std::vector<std::string> args = dosboxarguments(run.words, conf, drive.path());
  std::vector<char*> argv = argvof(args);
  DosLog log(game.textoutput ? "" : logpath(around.statedir));
  ChildSetup setup;
  setup.search = true;
  if (!game.textoutput) {
    setup.outputfd = log.fd();
    if (log.fd() < 0) setup.output = "/dev/null";
    // The game plays in a window of its own: the terminal says so meanwhile.
    setup.started = [&] {
      std::fprintf(around.err, "Playing %s in DOSBox.%s\n", level.c_str(),
                   around.returntogrid ? " kvstage comes back when it ends." : "");
      std::fflush(around.err);
    };
  }
  std::fflush(nullptr);
  const ChildEnd end = around.launcher.runchild(run.words[0].c_str(), argv.data(), setup);
  log.finish(end.started);
  if (!end.started) return notstarted(around, run, end);
  return afterdos(around, run, drive, end, log, game.textoutput);
}

GameEnd startdos(const Surroundings& around, const Game& game, const std::string& level) {
  const DosOutcome ran = rundos(around, game, level);
  if (ran.failed) return *ran.failed;
  return afterchild(around, ran.end, ran.status, ran.line, ran.seen);
}

// A native game: in this process's place, or as a child under --return.
// The level is kept only for a game that started; one kept for a
// replacement that failed is taken back where it can be.
GameEnd startnative(const Surroundings& around, const Game& game, char* level) {
  const char* file = game.file->c_str();
  std::string program = kGameProgram;
  char dat[] = "-dat";
  char* const argv[] = {program.data(), dat, level, nullptr};
  int error = 0;
  if (around.returntogrid) {
    const ChildEnd end = around.launcher.runchild(file, argv, ChildSetup{});
    if (end.started) {
      keeplast(around.lastplayed, around.err, level);
      return afterchild(around, end, end.status, endline(end));
    }
    error = end.failure.error;
  } else {
    // A signal that came since the terminal was given back ends the run
    // here: the game would never hear of it.
    if (const int sig = stopsignal(); sig != 0) return endby(around.launcher, sig);
    const std::optional<std::string> before =
        around.lastplayed != nullptr ? around.lastplayed->read() : std::nullopt;
    keeplast(around.lastplayed, around.err, level);
    // The game takes this process's place: its start is recorded first.
    if (around.played != nullptr) around.played->started(std::nullopt, around.clock());
    // The game starts all the same where the level could not be kept: only
    // the next run's first selection is lost.
    std::fflush(nullptr);
    error = around.launcher.replace(file, argv).error;
    if (before) around.lastplayed->keep(*before);
    if (around.played != nullptr) around.played->takeback();
  }
  if (game.kind == ProgramKind::windows) {
    std::fprintf(around.err, "kvstage: %s is a Windows program and cannot be started here: %s\n",
                 file, std::strerror(error));
    return exitwith(126);
  }
  std::fprintf(around.err, "kvstage: cannot start %s: %s\n", file, std::strerror(error));
  return exitwith(error == ENOENT ? 127 : 126);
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

Game lookupgame(Directory& directory, Launcher& launcher) {
  Game game;
  game.file = findgame(directory);
  if (game.file) game.kind = launcher.kindof(*game.file);
  return game;
}

bool hasdisplay(const Launcher& launcher) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    if (!launcher.variable(name).empty()) return true;
  }
  return false;
}

GameEnd handoff(const Surroundings& around, LevelList& bl, StartMarks& start, int num,
                const Game& game) {
  // The level list is gone before the game starts, so its name is copied first.
  char finalselection[kNameMax + 1];
  std::snprintf(finalselection, sizeof finalselection, "%s", numtolevel(num, bl)->name);
  if (around.played != nullptr) around.played->starting(num, finalselection, around.clock());
  const SaveResult saved = savefiles(bl, around.stagefile, start);
  killlist(bl);
  around.console.leave();
  tellnotice(around.err, around.notice);
  warnunsaved(around.err, saved);
  std::fflush(nullptr);
  if (!game.file) {
    std::fprintf(around.err, "kvstage: cannot start %s: %s\n", kGameProgram, std::strerror(ENOENT));
    return exitwith(127);
  }
  if (game.kind == ProgramKind::dos) return startdos(around, game, finalselection);
  return startnative(around, game, finalselection);
}

}  // namespace kvstage
