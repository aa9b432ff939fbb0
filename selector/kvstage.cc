#include "selector/kvstage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "catalogue/levellist.h"
#include "catalogue/savemarks.h"
#include "screen/console/keys.h"
#include "screen/selectorscreen.h"
#include "screen/terminal/signalwatch.h"
#include "selector/gameprogram.h"
#include "selector/selection.h"

namespace kvstage {

namespace {

// What start-up found worth a word, once the terminal is given back.
void tellnotice(const Platform& p) {
  if (!p.notice.empty()) std::fprintf(p.err, "kvstage: %s\n", p.notice.c_str());
}

// Marks the user changed that could not be kept are worth a word once the
// terminal is given back; a file that was never going to change is not.
void warnunsaved(const Platform& p, const SaveResult& saved) {
  if (saved.changed && saved.failure) {
    std::fprintf(p.err, "kvstage: the marks could not be saved in %s: %s\n", kStageFileName,
                 std::strerror(saved.failure.error));
  }
}

// One visitor of several lambdas.
template <typename... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};
template <typename... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

// How a step of the selection loop ended: its outcome, and for a shutdown
// the number of the signal that asked for it (0: Esc).
struct Step {
  Outcome outcome = Outcome::next;
  int signal = 0;
};

// The game program as found when Enter is pressed.
struct Game {
  std::optional<std::string> file;  // its name in the directory; none when there is no game
  ProgramKind kind = ProgramKind::native;
};

Game lookupgame(const Platform& p) {
  Game game;
  game.file = findgame(p.directory);
  if (game.file) game.kind = p.launcher.kindof(*game.file);
  return game;
}

// The whole screen again for the terminal's new size: the selector's, laid
// out anew with the selection and its page kept, or the line that says the
// terminal is too small. Returns whether the selector's screen fits.
bool redraw(Console& con, Selection& sel, const Resize& size) {
  const int rows = std::max(size.rows, 1);
  con.resize(rows);
  if (!screenfits(size.cols, rows)) {
    showtoosmall(con, size.cols, rows);
    return false;
  }
  relayout(sel, rows);
  showtitle(con, sel.layout);
  return true;
}

// Sets `game` and returns handoff once Enter (or a double click) is to start
// the game on the selected level. A DOS game is not given a level whose name
// DOS could not open: row 3 says so until the next key, and the loop goes on.
Step selectionloop(const Platform& p, Selection& sel, level* bl, StartMarks& start, int unlisted,
                   int scanerror, Game& game) {
  Console& con = p.console;
  std::string refused;             // the level name row 3 speaks of, if any
  bool fits = true;                // start-up takes only a terminal the screen fits
  const bool utf8 = localeutf8();  // found once: names and find text drawn by it
  GridShown grid;                  // a frame draws only the entries that changed
  grid.utf8 = utf8;
  for (;;) {
    const bool still = std::exchange(sel.still, false);
    if (fits && !still) {
      showfiles(con, grid, bl, sel.num, sel.layout, unlisted, scanerror);
      // The note covers an open find line, and the cursor stays on the bar.
      const bool findshown = sel.find.open && refused.empty();
      showfindline(con,
                   FindView{findshown, sel.find.typed.text(), sel.find.matched, unlisted, utf8});
      if (!refused.empty()) showdosname(con, refused.c_str(), utf8);
    }
    // A key that changed nothing needs no frame: the rest of a long paste
    // is read as fast as it came.
    const InputEvent input = still ? con.readagain() : con.readinput();
    // The note goes with the next key, which draws the line again.
    const bool noted = !refused.empty() && !std::holds_alternative<Resize>(input);
    if (noted) refused.clear();
    const Step step = std::visit(
        Overloaded{
            [&](const KeyPress& press) {
              // On a terminal too small only Esc acts, as ever: with the
              // find line open it closes the line.
              if (!fits && press.key != kKeyEsc) return Step{};
              if (isrepaint(press.key)) con.repaint();
              return Step{dispatch(press.key, sel, bl)};
            },
            [&](const MouseClick& click) { return fits ? Step{press(click, sel)} : Step{}; },
            [](const StopSignal& stop) {
              return Step{Outcome::shutdown, stop.signal};
            },
            [&](const SuspendRequest&) {
              // The marks are safe while the program is stopped, as at a way out.
              savefiles(bl, p.stagefile, start);
              con.suspend();
              return Step{};
            },
            [&](const Resize& size) {
              fits = redraw(con, sel, size);
              return Step{};
            },
        },
        input);
    if (noted) sel.still = false;
    if (step.outcome == Outcome::handoff) {
      game = lookupgame(p);
      const char* name = numtolevel(sel.num, bl)->name;
      if (game.kind == ProgramKind::dos && !isdosname(name)) {
        refused = name;
        continue;
      }
    }
    if (step.outcome != Outcome::next) return step;
  }
}

// A DOS game runs in the emulator, in the selector's place.
int startdos(const Platform& p, const std::string& game, const char* name) {
  const std::string emulator = p.launcher.emulator();
  std::vector<std::string> args = dosboxarguments(emulator, game, name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const SearchFailure failed = p.launcher.replacesearched(emulator.c_str(), argv.data());
  if (!failed.exists) {
    std::fprintf(p.err,
                 "kvstage: %s is a DOS program and needs DOSBox: install the dosbox package, "
                 "or name the emulator in KVSTAGE_DOSBOX\n",
                 game.c_str());
    return 127;
  }
  std::fprintf(p.err, "kvstage: cannot start %s: %s\n", emulator.c_str(),
               std::strerror(failed.error));
  return 126;
}

// Enter on a selected level. The level list is gone before the game starts,
// so its name is copied first.
int handoff(const Platform& p, level* bl, StartMarks& start, int num, const Game& game) {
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
    return 127;
  }
  const char* file = game.file->c_str();
  if (game.kind == ProgramKind::dos) return startdos(p, *game.file, finalselection);
  std::string program = kGameProgram;
  char dat[] = "-dat";
  char* const argv[] = {program.data(), dat, finalselection, nullptr};
  const int error = p.launcher.replace(file, argv);
  if (game.kind == ProgramKind::windows) {
    std::fprintf(p.err, "kvstage: %s is a Windows program and cannot be started here: %s\n", file,
                 std::strerror(error));
    return 126;
  }
  std::fprintf(p.err, "kvstage: cannot start %s: %s\n", file, std::strerror(error));
  return error == ENOENT ? 127 : 126;
}

// sig: the stop signal that ended the run, or 0 after Esc.
int shutdown(const Platform& p, level* bl, StartMarks& start, int sig) {
  const SaveResult saved = savefiles(bl, p.stagefile, start);
  killlist(bl);
  p.console.leave();
  p.console.clrscr();
  tellnotice(p);
  warnunsaved(p, saved);
  if (sig != 0) return 128 + sig;
  // The status says what happened whether or not the line could be written.
  const PipeErrors told;
  if (std::fputs(kClosingLine, p.out) == EOF || std::fflush(p.out) != 0) {
    std::fprintf(p.err, "kvstage: cannot write the closing line to standard output: %s\n",
                 std::strerror(errno));
  }
  return kAbortStatus;
}

// The number of the level named name, compared as marks are: the exact name
// first, else the first that differs only in the case of ASCII letters; 0
// where none is listed.
int numbernamed(const level* bl, std::string_view name) {
  int folded = 0;
  for (const level* l = bl; l != nullptr; l = l->next) {
    const std::string_view listed = l->name;
    if (listed == name) return l->num;
    if (folded == 0 && samefolded(listed, name)) folded = l->num;
  }
  return folded;
}

// The level the last run in this game directory started the game on.
int lastlevel(const Platform& p, const level* bl) {
  if (p.lastplayed == nullptr) return 0;
  const std::optional<std::string> name = p.lastplayed->read();
  return name ? numbernamed(bl, *name) : 0;
}

}  // namespace

int runkvstage(const Platform& p) {
  randomize(p.clock);
  Selection sel;
  LevelScan levels = getlevels(p.directory, p.stagefile);
  level* bl = levels.head;
  sel.maxnum = static_cast<int16_t>(levels.count);
  p.stagefile.clearstaging(levels.staging);
  const int last = lastlevel(p, bl);
  Console& con = p.console;
  if (!con.enter()) {
    std::fprintf(p.err, "kvstage: %s\n", con.error().c_str());
    tellnotice(p);
    killlist(bl);
    return 1;
  }
  text_info ti{};
  con.gettextinfo(&ti);
  sel.layout = screenlayout(ti.screenheight);
  sel.num = static_cast<int16_t>(last);
  sel.layout.page = sel.layout.grid.pageof(last);
  con.clrscr();
  showtitle(con, sel.layout);
  Game game;
  const Step end =
      selectionloop(p, sel, bl, levels.start, levels.unlisted, levels.failure.error, game);
  if (end.outcome == Outcome::handoff) return handoff(p, bl, levels.start, sel.num, game);
  return shutdown(p, bl, levels.start, end.signal);
}

}  // namespace kvstage
