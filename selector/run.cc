#include "selector/run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "catalogue/levellist.h"
#include "catalogue/runmarks.h"
#include "process/signalwatch.h"
#include "screen/console/keys.h"
#include "screen/playmarks.h"
#include "screen/selectorscreen.h"
#include "selector/gameprogram.h"
#include "selector/handoff.h"
#include "selector/selection.h"

namespace kvstage {

namespace {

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

// The whole screen again for the terminal's new size: the selector's, laid
// out anew with the selection and its page kept, or the line that says the
// terminal is too small. Returns whether the selector's screen fits.
bool redraw(Console& con, Selection& sel, const Resize& size) {
  const int rows = std::max(size.rows, 1);
  con.resize(rows, size.cols);
  if (!screenfits(size.cols, rows)) {
    showsmall(con, size.cols, rows);
    return false;
  }
  relayout(sel, rows, size.cols);
  showtitle(con, sel.layout, sel.anyplayed);
  return true;
}

// A line on row 3 until the next key.
struct Note {
  std::string name;  // drawn as the grid draws it
  std::string text;
  int colour = 12;
};

constexpr int kRefusedColour = 12;
constexpr int kNoDisplayColour = 14;
constexpr int kGameEndColour = 7;
constexpr char kAllPlayed[] = "Every level here has been played.";
constexpr char kNoDisplay[] =
    "No display: DOSBox would draw the game as text here. Enter: play anyway.";

// Why a DOS game is not given this level, if it is not.
std::optional<Note> dosrefusal(Directory& directory, const char* name) {
  if (!isdosname(name)) return Note{name, ": DOS cannot open this name.", kRefusedColour};
  if (const std::optional<std::string> twin = dostwin(directory, name)) {
    return Note{name, ": DOS cannot tell this name from " + *twin + ".", kRefusedColour};
  }
  if (const std::optional<std::string> longname = dosalias(directory, name)) {
    return Note{name, ": DOS cannot tell this name from " + *longname + ".", kRefusedColour};
  }
  return std::nullopt;
}

// Acts on what the terminal brought: a key or a click on the selection (on a
// terminal too small only Esc acts, as ever: with the find line open it
// closes the line), a stop, a suspend, or a resize, which `fits` follows.
Step act(const Surroundings& around, Selection& sel, LevelList& bl, StartMarks& start,
         const InputEvent& input, bool& fits) {
  Console& con = around.console;
  return std::visit(
      Overloaded{
          [&](const KeyPress& press) {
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
            savefiles(bl, around.stagefile, start);
            con.suspend();
            return Step{};
          },
          [&](const Resize& size) {
            fits = redraw(con, sel, size);
            return Step{};
          },
      },
      input);
}

// N with the find line closed.
bool isnextunplayed(const InputEvent& input, const Selection& sel) {
  const auto* press = std::get_if<KeyPress>(&input);
  return press != nullptr && !sel.find.open &&
         ((press->key & 0xFF) == 'N' || (press->key & 0xFF) == 'n');
}

// N: the first level after the selected one, round the list, that was never
// played, and its page; where every level was, a note says so and the
// selection stays.
std::optional<Note> nextunplayed(Selection& sel, const PlayRecord& record) {
  const int next = record.nextunplayed(sel.num, sel.maxnum);
  if (next == 0) {
    if (sel.maxnum == 0) return std::nullopt;
    return Note{"", kAllPlayed, kGameEndColour};
  }
  sel.num = static_cast<int16_t>(next);
  sel.layout.page = sel.layout.grid.pageof(next);
  return std::nullopt;
}

// Row 3 for the selected level, where it was played; returns whether the
// line reaches past the find line's columns.
bool showplay(Console& con, const Selection& sel, const LevelList& bl, const PlayRecord& record,
              bool utf8) {
  const Play* play = sel.num != 0 ? record.of(sel.num) : nullptr;
  if (play == nullptr) return false;
  const bool paged = bl.size() > sel.layout.capacity();
  return showplayed(con, numtolevel(sel.num, bl)->name, *play, paged, utf8);
}

// Sets `game` once Enter (or a double click) is to start it on the selected
// level, and says why it does not start yet, if it does not: a DOS game is
// not given a level whose name DOS could not open as the file, and without a
// display Enter is asked for a second time (`asked`) unless this was it.
std::optional<Note> holdback(const Surroundings& around, const Selection& sel, LevelList& bl,
                             Game& game, bool playanyway, bool& asked) {
  game = lookupgame(around.directory, around.launcher);
  if (game.kind != ProgramKind::dos) return std::nullopt;
  if (std::optional<Note> refused = dosrefusal(around.directory, numtolevel(sel.num, bl)->name)) {
    return refused;
  }
  game.textoutput = !hasdisplay(around.launcher);
  if (!game.textoutput || playanyway) return std::nullopt;
  asked = true;
  return Note{"", kNoDisplay, kNoDisplayColour};
}

// Sets `game` and returns handoff once Enter (or a double click) is to start
// the game on the selected level; a note that holds it back stays on row 3
// until the next key, and the loop goes on. `note` is shown until the first
// key.
Step selectionloop(const Surroundings& around, Selection& sel, LevelList& bl, StartMarks& start,
                   int unlisted, int scanerror, Game& game, std::optional<Note> note,
                   const PlayRecord& record) {
  Console& con = around.console;
  bool fits = true;                // start-up takes only a terminal the screen fits
  bool asked = false;              // the no-display note stands: Enter now plays anyway
  bool widenote = true;            // row 3 may hold a note past the find line
  const bool utf8 = localeutf8();  // found once: names and find text drawn by it
  GridShown grid;                  // a frame draws only the entries that changed
  grid.utf8 = utf8;
  grid.played = &record;
  for (;;) {
    const bool still = std::exchange(sel.still, false);
    if (fits && !still) {
      if (widenote) clearnote(con);
      showfiles(con, grid, bl, sel.num, sel.layout, unlisted, scanerror);
      // The note covers an open find line, and the cursor stays on the bar.
      const bool findshown = sel.find.open && !note;
      showfind(con, FindView{findshown, sel.find.typed.text(), sel.find.matched, unlisted, utf8});
      bool wideplay = false;  // a note or the find line takes row 3 first
      if (note) {
        shownote(con, note->name, note->text, note->colour, utf8);
      } else if (!findshown && unlisted == 0) {
        wideplay = showplay(con, sel, bl, record, utf8);
      }
      widenote = note.has_value() || wideplay;
    }
    // A key that changed nothing needs no frame: the rest of a long paste
    // is read as fast as it came.
    if (!still) con.present();
    const InputEvent input = con.readinput();
    // The note goes with the next key, which draws the line again.
    const bool noted = note.has_value() && !std::holds_alternative<Resize>(input);
    bool playanyway = false;
    if (!std::holds_alternative<Resize>(input)) {
      playanyway = asked;
      asked = false;
      note.reset();
    }
    const bool next = fits && isnextunplayed(input, sel);
    const Step step = act(around, sel, bl, start, input, fits);
    if (next) note = nextunplayed(sel, record);
    if (noted) sel.still = false;
    if (step.outcome == Outcome::handoff) {
      note = holdback(around, sel, bl, game, playanyway, asked);
      if (note) continue;
    }
    if (step.outcome != Outcome::next) return step;
  }
}

// sig: the stop signal that ended the run, or 0 after Esc.
int shutdown(const Surroundings& around, LevelList& bl, StartMarks& start, int sig) {
  const SaveResult saved = savefiles(bl, around.stagefile, start);
  killlist(bl);
  around.console.leave();
  around.console.clrscr();
  tellnotice(around.err, around.notice);
  warnunsaved(around.err, saved);
  if (sig != 0) return 128 + sig;
  // The status says what happened whether or not the line could be written.
  const PipeErrors told;
  if (std::fputs(kClosingLine, around.out) == EOF || std::fflush(around.out) != 0) {
    std::fprintf(around.err, "kvstage: cannot write the closing line to standard output: %s\n",
                 std::strerror(errno));
  }
  return kAbortStatus;
}

// The number of the level named name, compared as marks are: the exact name
// first, else the first that differs only in the case of ASCII letters; 0
// where none is listed.
int numbernamed(const LevelList& bl, std::string_view name) {
  int folded = 0;
  for (const level& l : bl) {
    const std::string_view listed = l.name;
    if (listed == name) return l.num;
    if (folded == 0 && samefolded(listed, name)) folded = l.num;
  }
  return folded;
}

// The level the last run in this game directory started the game on.
int lastlevel(LastPlayed* lastplayed, const LevelList& bl) {
  if (lastplayed == nullptr) return 0;
  const std::optional<std::string> name = lastplayed->read();
  return name ? numbernamed(bl, *name) : 0;
}

}  // namespace

int runselector(const Surroundings& around) {
  randomize(around.clock);
  std::optional<Note> told;  // how the game played last ended, under --return
  std::string playedname;    // its level
  for (;;) {
    Selection sel;
    LevelScan levels = getlevels(around.directory, around.stagefile);
    around.stagefile.clearstaging(levels.staging);
    LevelList& bl = levels.levels;
    sel.maxnum = static_cast<int16_t>(bl.size());
    static const PlayRecord kNone;
    const PlayRecord& record = around.played != nullptr ? around.played->load(bl) : kNone;
    const int last =
        playedname.empty() ? lastlevel(around.lastplayed, bl) : numbernamed(bl, playedname);
    Console& con = around.console;
    if (!con.enter()) {
      std::fprintf(around.err, "kvstage: %s\n", con.explain(con.error()).c_str());
      tellnotice(around.err, around.notice);
      killlist(bl);
      return 1;
    }
    text_info ti{};
    con.gettextinfo(&ti);
    sel.layout = screenlayout(ti.screenheight, ti.screenwidth);
    sel.num = static_cast<int16_t>(last);
    sel.layout.page = sel.layout.grid.pageof(last);
    con.clrscr();
    sel.anyplayed = !record.empty();
    showtitle(con, sel.layout, sel.anyplayed);
    Game game;
    const Step end = selectionloop(around, sel, bl, levels.start, levels.unlisted,
                                   levels.failure.error, game, told, record);
    if (end.outcome != Outcome::handoff) return shutdown(around, bl, levels.start, end.signal);
    playedname = numtolevel(sel.num, bl)->name;
    const GameEnd played = handoff(around, bl, levels.start, sel.num, game);
    if (!played.back) return played.status;
    told = Note{playedname, played.line, kGameEndColour};
  }
}

}  // namespace kvstage
