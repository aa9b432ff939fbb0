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
bool redraw(Console& con, Selection& sel, GridShown& grid, const Resize& size) {
  const int rows = std::max(size.rows, 1);
  con.resize(rows, size.cols);
  gridcleared(grid, con.screen());
  if (!screenfits(size.cols, rows)) {
    showsmall(con, size.cols, rows);
    return false;
  }
  relayout(sel, rows, size.cols);
  showtitle(con, sel.layout, sel.anyplayed);
  return true;
}

// Row 3's colour for what is only said, such as how the game ended: light
// grey, as a text screen numbers its colours.
constexpr int kGameEndColour = 7;
constexpr char kAllPlayed[] = "Every level here has been played.";

// The state of the selection loop between two inputs.
struct LoopState {
  Selection sel;
  bool fits = true;                // start-up takes only a terminal the screen fits
  bool asked = false;              // the no-display note stands: Enter now plays anyway
  bool widenote = true;            // row 3 may hold a note past the find line
  const bool utf8 = localeutf8();  // found once: names and find text drawn by it
  GridShown grid;                  // a frame draws only the entries that changed
  std::optional<Note> note;        // row 3 until the next key
};

// What one round of the selection loop works on, from the terminal taken to
// the way out: the levels as scanned at its start, their marks, the play
// record, and the hand-off that Enter asks.
struct Round {
  Console& console;
  StageStore& stagefile;
  LevelScan& levels;
  const PlayRecord& record;
  HandOff& handoff;
};

// Acts on what the terminal brought: a key or a click on the selection (on a
// terminal too small only Esc acts, as ever: with the find line open it
// closes the line), a stop, a suspend, or a resize, which `fits` follows.
Step act(const Round& round, LoopState& state, const InputEvent& input) {
  Console& con = round.console;
  Selection& sel = state.sel;
  LevelList& bl = round.levels.levels;
  return std::visit(
      Overloaded{
          [&](const KeyPress& press) {
            if (!state.fits && press.key != kKeyEsc) return Step{};
            if (isrepaint(press.key)) con.repaint();
            return Step{dispatch(press.key, sel, bl)};
          },
          [&](const MouseClick& click) { return state.fits ? Step{press(click, sel)} : Step{}; },
          [](const StopSignal& stop) {
            return Step{Outcome::shutdown, stop.signal};
          },
          [&](const SuspendRequest&) {
            // The marks are safe while the program is stopped, as at a way out.
            savefiles(bl, round.stagefile, round.levels.start);
            con.suspend();
            return Step{};
          },
          [&](const Resize& size) {
            state.fits = redraw(con, sel, state.grid, size);
            return Step{};
          },
      },
      input);
}

// N with the find line closed.
bool isnextunplayed(const InputEvent& input, const Selection& sel) {
  const auto* press = std::get_if<KeyPress>(&input);
  if (press == nullptr || sel.find.open) return false;
  const int typed = press->key & 0xFF;  // the key's character, its low byte
  return typed == 'N' || typed == 'n';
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

// The frame for the state the last input left, where it changed anything:
// the grid, the find line, and row 3's note or the selected level's play.
void showframe(const Round& round, LoopState& state) {
  Console& con = round.console;
  Selection& sel = state.sel;
  const LevelScan& levels = round.levels;
  const bool still = std::exchange(sel.still, false);
  // A key that changed nothing needs no frame: the rest of a long paste
  // is read as fast as it came.
  if (still) return;
  if (state.fits) {
    if (state.widenote) clearnote(con);
    showfiles(con, state.grid, levels.levels, sel.num, sel.layout, levels.unlisted,
              levels.failure.error);
    // The note covers an open find line, and the cursor stays on the bar.
    const bool findshown = sel.find.open && !state.note;
    showfind(con, FindView{findshown, sel.find.typed.text(), sel.find.matched, levels.unlisted,
                           state.utf8});
    bool wideplay = false;  // a note or the find line takes row 3 first
    if (const std::optional<Note>& note = state.note) {
      shownote(con, note->name, note->text, note->colour, state.utf8);
    } else if (!findshown && levels.unlisted == 0) {
      wideplay = showplay(con, sel, levels.levels, round.record, state.utf8);
    }
    state.widenote = state.note.has_value() || wideplay;
  }
  con.present();
}

// One input, acted on. Returns handoff once Enter (or a double click) may
// start the game on the selected level; a note that holds it back stays on
// row 3 until the next key, and the loop goes on.
Step step(const Round& round, LoopState& state, const InputEvent& input) {
  Selection& sel = state.sel;
  const bool resize = std::holds_alternative<Resize>(input);
  // The note goes with the next key, which draws the line again.
  const bool noted = state.note.has_value() && !resize;
  const bool playanyway = !resize && state.asked;
  if (!resize) {
    state.asked = false;
    state.note.reset();
  }
  const bool next = state.fits && isnextunplayed(input, sel);
  const Step done = act(round, state, input);
  if (next) state.note = nextunplayed(sel, round.record);
  if (noted) sel.still = false;
  if (done.outcome == Outcome::handoff) {
    state.note = round.handoff.holdback(numtolevel(sel.num, round.levels.levels)->name, playanyway);
    if (state.note) {
      state.asked = state.note->asks;
      return Step{};
    }
  }
  return done;
}

// Runs the loop until Enter may start the game or the run is to end.
Step selectionloop(const Round& round, LoopState& state) {
  for (;;) {
    showframe(round, state);
    const Step done = step(round, state, round.console.readinput());
    if (done.outcome != Outcome::next) return done;
  }
}

// Saves the marks, frees the list and gives the terminal back. sig: the
// stop signal that ended the run, or 0 after Esc.
int shutdown(const Streams& streams, StageStore& stagefile, LevelScan& levels, int sig) {
  const SaveResult saved = savefiles(levels.levels, stagefile, levels.start);
  killlist(levels.levels);
  streams.console.leave();
  streams.console.clrscr();
  tellnotice(streams.err, streams.notice);
  warnunsaved(streams.err, saved);
  if (sig != 0) return 128 + sig;
  // The status says what happened whether or not the line could be written.
  const PipeErrors told;
  if (std::fputs(kClosingLine, streams.out) == EOF || std::fflush(streams.out) != 0) {
    std::fprintf(streams.err, "kvstage: cannot write the closing line to standard output: %s\n",
                 std::strerror(errno));
  }
  return kAbortStatus;
}

// Takes the terminal for the selector's screen; where it cannot be, says why.
bool enterterminal(const Streams& streams) {
  Console& con = streams.console;
  if (con.enter()) return true;
  std::fprintf(streams.err, "kvstage: %s\n", con.explain(con.error()).c_str());
  tellnotice(streams.err, streams.notice);
  return false;
}

// The loop's state at the start of a round, on the terminal just taken:
// level `last` selected on its page, and `told` on row 3 until the first
// key.
LoopState startstate(Console& con, int last, bool anyplayed, std::optional<Note> told, int levels) {
  LoopState state;
  Selection& sel = state.sel;
  sel.maxnum = static_cast<int16_t>(levels);
  text_info ti{};
  con.gettextinfo(&ti);
  sel.layout = screenlayout(ti.screenheight, ti.screenwidth);
  sel.num = static_cast<int16_t>(last);
  sel.layout.page = sel.layout.grid.pageof(last);
  sel.anyplayed = anyplayed;
  state.grid.utf8 = state.utf8;
  state.note = std::move(told);
  return state;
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

int runselector(const Streams& streams, const Stores& stores, const GameStart& game) {
  randomize(game.clock);
  HandOff handoff(streams, stores, game);
  std::optional<Note> told;  // how the game played last ended, under --return
  for (;;) {
    LevelScan levels = getlevels(stores.directory, stores.stagefile);
    stores.stagefile.clearstaging(levels.staging);
    LevelList& bl = levels.levels;
    static const PlayRecord kNone;
    const PlayRecord& record = stores.played != nullptr ? stores.played->load(bl) : kNone;
    const std::string& played = handoff.level();
    const int last = played.empty() ? lastlevel(stores.lastplayed, bl) : numbernamed(bl, played);
    if (!enterterminal(streams)) {
      killlist(bl);
      return 1;
    }
    Console& con = streams.console;
    LoopState state =
        startstate(con, last, !record.empty(), std::move(told), static_cast<int>(bl.size()));
    state.grid.played = &record;
    con.clrscr();
    gridcleared(state.grid, con.screen());
    showtitle(con, state.sel.layout, state.sel.anyplayed);
    const Round round{con, stores.stagefile, levels, record, handoff};
    const Step end = selectionloop(round, state);
    if (end.outcome != Outcome::handoff) {
      return shutdown(streams, stores.stagefile, levels, end.signal);
    }
    const GameEnd ended = handoff.start(bl, levels.start, state.sel.num);
    if (!ended.back) return ended.status;
    told = Note{handoff.level(), ended.line, kGameEndColour};
  }
}

}  // namespace kvstage
