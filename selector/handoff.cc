#include "selector/handoff.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "selector/dosdrive.h"

namespace kvstage {

namespace {

// The lines of DOSBox's log that stand under the line saying it ended early.
constexpr size_t kLogLinesTold = 5;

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

// How the process goes on after a child that started has ended: back to the
// grid under --return, unless this process was itself asked to end; else
// with the child's status, or by the signal that ended it.
GameEnd afterchild(const Surroundings& p, const ChildEnd& end, int status, const std::string& line,
                   bool named = true) {
  if (p.comeback && end.askedtoend == 0) return GameEnd{true, 0, line, named};
  if (end.signal != 0) {
    std::fflush(nullptr);
    p.launcher.endbysignal(end.signal);
    return exitwith(128 + end.signal);
  }
  return exitwith(status);
}

std::vector<char*> argvof(std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Where DOSBox's output goes: the state directory's dosbox.log, else
// nowhere (empty).
std::string logpath(const Surroundings& p) {
  if (p.statedir == nullptr || !p.statedir->known() || p.statedir->make()) return "";
  return p.statedir->path() + "/dosbox.log";
}

// What a run of DOSBox came to.
struct DosOutcome {
  std::optional<GameEnd> failed;  // DOSBox did not start: the end of the run
  ChildEnd end;
  int status = 0;
  std::string line;
  bool named = true;
};

DosOutcome failedwith(int status) { return DosOutcome{exitwith(status), {}, 0, "", true}; }

// A DOS game runs in the emulator, as a child, from a batch that writes
// down the errorlevel the game ended with. The private drive is gone when
// this returns.
DosOutcome rundos(const Surroundings& p, const Game& game, const std::string& level) {
  const std::string& found = *game.file;
  std::vector<std::string> words = emulatorwords(p.launcher.variable("KVSTAGE_DOSBOX"));
  const bool named = !words.empty();
  if (!named) words = {"dosbox"};
  const std::string base = drivebase(p.launcher.variable("TMPDIR"));
  DosDrive drive(base);
  if (drive.write(kBatchName, dosbatch(found, level)) != 0) {
    std::fprintf(p.err, "kvstage: cannot make DOSBox's batch in %s: %s\n", base.c_str(),
                 std::strerror(drive.error()));
    return failedwith(1);
  }
  std::vector<std::string> args = dosboxarguments(words, findconf(p.directory), drive.path());
  std::vector<char*> argv = argvof(args);
  const std::string log = game.textoutput ? "" : logpath(p);
  ChildSetup setup;
  setup.search = true;
  if (!game.textoutput) setup.output = log.empty() ? "/dev/null" : log.c_str();
  std::fflush(nullptr);
  const ChildEnd end = p.launcher.runchild(words[0].c_str(), argv.data(), setup);
  if (!end.started) {
    if (!end.failure.exists && named) {
      std::fprintf(p.err, "kvstage: KVSTAGE_DOSBOX names %s, which cannot be found\n",
                   words[0].c_str());
      return failedwith(127);
    }
    if (!end.failure.exists) {
      std::fprintf(p.err,
                   "kvstage: %s is a DOS program and needs DOSBox: install the dosbox package, "
                   "or name the emulator in KVSTAGE_DOSBOX\n",
                   found.c_str());
      return failedwith(127);
    }
    std::fprintf(p.err, "kvstage: cannot start %s: %s\n", words[0].c_str(),
                 std::strerror(end.failure.error));
    return failedwith(126);
  }
  if (const std::optional<int> errorlevel = drive.number(kStatusName)) {
    ChildEnd played = end;
    played.status = *errorlevel;
    played.signal = 0;
    return DosOutcome{std::nullopt, played, *errorlevel, endline(played), true};
  }
  const std::string failure = "kvstage: DOSBox ended before " + found + " did";
  const bool kept = !log.empty() && end.outputkept;
  std::fprintf(p.err, "%s%s\n", failure.c_str(),
               game.textoutput || kept ? "" : "; no log was kept");
  if (kept) {
    for (const std::string& line : lastlines(log, kLogLinesTold)) {
      std::fprintf(p.err, "%s\n", line.c_str());
    }
  }
  std::fflush(p.err);
  return DosOutcome{std::nullopt, end, end.status != 0 ? end.status : 1, failure, false};
}

GameEnd startdos(const Surroundings& p, const Game& game, const std::string& level) {
  const DosOutcome ran = rundos(p, game, level);
  if (ran.failed) return *ran.failed;
  return afterchild(p, ran.end, ran.status, ran.line, ran.named);
}

}  // namespace

void tellnotice(const Surroundings& p) {
  if (!p.notice.empty()) std::fprintf(p.err, "kvstage: %s\n", p.notice.c_str());
}

void warnunsaved(const Surroundings& p, const SaveResult& saved) {
  if (saved.changed && saved.failure) {
    std::fprintf(p.err, "kvstage: the marks could not be saved in %s\n", saved.why().c_str());
  }
}

Game lookupgame(const Surroundings& p) {
  Game game;
  game.file = findgame(p.directory);
  if (game.file) game.kind = p.launcher.kindof(*game.file);
  return game;
}

bool hasdisplay(const Surroundings& p) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    if (!p.launcher.variable(name).empty()) return true;
  }
  return false;
}

GameEnd handoff(const Surroundings& p, LevelList& bl, StartMarks& start, int num,
                const Game& game) {
  // The level list is gone before the game starts, so its name is copied first.
  char finalselection[kNameMax + 1];
  std::snprintf(finalselection, sizeof finalselection, "%s", numtolevel(num, bl)->name);
  const SaveResult saved = savefiles(bl, p.stagefile, start);
  const int kept = p.lastplayed != nullptr ? p.lastplayed->keep(finalselection) : 0;
  killlist(bl);
  p.console.leave();
  tellnotice(p);
  warnunsaved(p, saved);
  if (kept != 0) {
    // The game starts all the same: only the next run's first selection is lost.
    std::fprintf(p.err, "kvstage: the last level played could not be kept in %s: %s\n",
                 p.lastplayed->where().c_str(), std::strerror(kept));
  }
  std::fflush(nullptr);
  if (!game.file) {
    std::fprintf(p.err, "kvstage: cannot start %s: %s\n", kGameProgram, std::strerror(ENOENT));
    return exitwith(127);
  }
  const char* file = game.file->c_str();
  if (game.kind == ProgramKind::dos) return startdos(p, game, finalselection);
  std::string program = kGameProgram;
  char dat[] = "-dat";
  char* const argv[] = {program.data(), dat, finalselection, nullptr};
  int error = 0;
  if (p.comeback) {
    const ChildEnd end = p.launcher.runchild(file, argv, ChildSetup{});
    if (end.started) return afterchild(p, end, end.status, endline(end));
    error = end.failure.error;
  } else {
    error = p.launcher.replace(file, argv);
  }
  if (game.kind == ProgramKind::windows) {
    std::fprintf(p.err, "kvstage: %s is a Windows program and cannot be started here: %s\n", file,
                 std::strerror(error));
    return exitwith(126);
  }
  std::fprintf(p.err, "kvstage: cannot start %s: %s\n", file, std::strerror(error));
  return exitwith(error == ENOENT ? 127 : 126);
}

}  // namespace kvstage
