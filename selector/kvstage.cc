#include "selector/kvstage.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <variant>

#include "catalogue/levellist.h"
#include "screen/selectorscreen.h"
#include "screen/terminal/signalwatch.h"
#include "selector/selection.h"

namespace kvstage {

namespace {

// Marks the user changed that could not be kept are worth a word once the
// terminal is given back; a file that was never going to change is not.
void warnunsaved(const Platform& p, const SaveResult& saved) {
  if (saved.changed && saved.error != 0) {
    std::fprintf(p.err, "kvstage: the marks could not be saved in %s: %s\n", kStageFileName,
                 std::strerror(saved.error));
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

Step selectionloop(const Platform& p, Selection& sel, level* bl) {
  Console& con = p.console;
  for (;;) {
    showfiles(con, bl, sel.num, sel.page);
    showfindline(con, FindView{sel.find.open, sel.find.typed.text(), sel.find.matched});
    const Step step =
        std::visit(Overloaded{
                       [&](const KeyPress& press) {
                         if (isrepaint(press.key)) con.repaint();
                         return Step{dispatch(press.key, sel, bl)};
                       },
                       [&](const MouseClick& click) { return Step{press(click, sel)}; },
                       [](const StopSignal& stop) {
                         return Step{Outcome::shutdown, stop.signal};
                       },
                       [&](const SuspendRequest&) {
                         // The marks are safe while the program is stopped, as at a way out.
                         savefiles(bl, p.stagefile);
                         con.suspend();
                         return Step{};
                       },
                       [&](const Resize&) {
                         con.repaint();
                         return Step{};
                       },
                   },
                   con.readinput());
    if (step.outcome != Outcome::next) return step;
  }
}

// Enter on a selected level. The level list is gone before the game starts,
// so its name is copied first.
int handoff(const Platform& p, level* bl, int num) {
  char finalselection[kNameMax + 1];
  std::snprintf(finalselection, sizeof finalselection, "%s", numtolevel(num, bl)->name);
  const SaveResult saved = savefiles(bl, p.stagefile);
  killlist(bl);
  p.console.textmode(3);
  warnunsaved(p, saved);
  std::fflush(nullptr);
  std::string program = kGameProgram;
  char dat[] = "-dat";
  char* const argv[] = {program.data(), dat, finalselection, nullptr};
  const int error = p.launcher.replace(kGameProgram, argv);
  std::fprintf(p.err, "kvstage: cannot start %s: %s\n", kGameProgram, std::strerror(error));
  return error == ENOENT ? 127 : 126;
}

// sig: the stop signal that ended the run, or 0 after Esc.
int shutdown(const Platform& p, level* bl, int sig) {
  const SaveResult saved = savefiles(bl, p.stagefile);
  killlist(bl);
  p.console.textmode(3);
  p.console.clrscr();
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

}  // namespace

int runkvstage(const Platform& p) {
  randomize(p.clock);
  Selection sel;
  level* bl = nullptr;
  sel.maxnum = static_cast<int16_t>(getlevels(&bl, p.directory, p.stagefile));
  Console& con = p.console;
  if (!con.textmode(64)) {
    std::fprintf(p.err, "kvstage: %s\n", con.error().c_str());
    killlist(bl);
    return 1;
  }
  text_info ti{};
  con.gettextinfo(&ti);
  maxbottom = static_cast<int16_t>(ti.screenheight - 5);
  sel.grid = screengrid();
  con.clrscr();
  showtitle(con);
  const Step end = selectionloop(p, sel, bl);
  if (end.outcome == Outcome::handoff) return handoff(p, bl, sel.num);
  return shutdown(p, bl, end.signal);
}

}  // namespace kvstage
