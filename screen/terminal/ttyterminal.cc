#include "screen/terminal/ttyterminal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "process/jobcontrol.h"
#include "process/signalwatch.h"
#include "screen/console/cp437.h"
#include "screen/console/keys.h"
#include "screen/terminal/signalkeys.h"
#include "screen/terminal/terminfo.h"
#include "screen/terminal/terminfocodes.h"
#include "screen/terminal/ttychoice.h"
#include "screen/terminal/ttymodes.h"
#include "system/fileio.h"

namespace kvstage {

namespace {

// How long leaving waits for the answer to the queries, so that it reaches
// neither the shell nor the game as typed input.
constexpr int kAnswerWaitMs = 100;

constexpr char kTermUnset[] = "TERM is not set, so the terminal type is unknown";
constexpr char kNoDescriptions[] = "no terminal descriptions (terminfo) are installed";

int64_t steadymillis() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// The size of the terminal on `fd`, or why it cannot show the screen (with
// the size, where it is too small). The kernel tells the size of nearly every
// terminal; only a size it does not know, or one too small (where an
// unusable TERM is said first), needs the description read ahead of setting
// it up.
struct Measured {
  EnterResult result;
  WindowSize size;
};

Measured measure(const char* term, int fd) {
  const std::optional<WindowSize> size = windowsize(fd);
  if (size && screenfits(size->cols, size->rows)) {
    return {EnterResult::taken(size->rows, size->cols), *size};
  }
  const DescribedTerminal described = describeterminal(term, fd);
  if (described.failure) return {EnterResult::refused(described.failure), {}};
  const WindowSize found{described.rows, described.cols};
  if (!screenfits(described.cols, described.rows)) {
    return {EnterResult::refused(Failure{ERANGE, FailStep::size}), found};
  }
  return {EnterResult::taken(described.rows, described.cols), found};
}

}  // namespace

TtyTerminal::TtyTerminal(bool mouse, const Environment& environment)
    : environment_(environment),
      input_(mouse, InputQueue::Driver{
                        .send = [this](const std::string& bytes) { send(bytes); },
                        .signalkey = [this](uint8_t byte) { return raisekey(fileno(tty_), byte); },
                        .millis = steadymillis,
                    }) {}

TtyTerminal::~TtyTerminal() { release(); }

EnterResult TtyTerminal::enter() {
  if (taken_) return EnterResult::taken(rows_, cols_);
  TtyChoice chosen = opentty();
  places_ = chosen.places;
  if (chosen.failure) return EnterResult::refused(chosen.failure);
  tty_ = fdopen(chosen.fd.get(), "r+");
  if (tty_ == nullptr) return EnterResult::refused(Failure{errno, FailStep::usetty});
  chosen.fd.release();  // the stream's now
  EnterResult started = startterminal();
  if (!started.ok()) {
    fclose(tty_);
    tty_ = nullptr;
  }
  return started;
}

EnterResult TtyTerminal::startterminal() {
  const char* term = environment_.find("TERM");
  if (term == nullptr || *term == '\0') {
    return EnterResult::refused(Failure{ENOENT, FailStep::termtype});
  }
  const int fd = fileno(tty_);
  Measured measured = measure(term, fd);
  refusedsize_ = measured.size;
  // Back from a game in a terminal made too small meanwhile: the grid is set
  // up at its least size, and the loop hears of the size now as of any
  // resize, which shows the waiting line.
  std::optional<Resize> small;
  if (!measured.result.ok() && started_) {
    if (const std::optional<WindowSize> now = windowsize(fd)) {
      small = Resize{now->rows, now->cols};
      measured = {EnterResult::taken(std::max(now->rows, kMinRows)),
                  {std::max(now->rows, kMinRows), std::max(now->cols, kColumns)}};
    }
  }
  if (!measured.result.ok()) return measured.result;
  if (!watchsignals()) return EnterResult::refused(Failure{errno, FailStep::signals});
  if (!setupdescription(term, fd, environment_.find("NCURSES_NO_PADDING") != nullptr)) {
    unwatchsignals();
    const DescribedTerminal described = describeterminal(term, fd);
    return EnterResult::refused(described.failure ? described.failure
                                                  : Failure{EINVAL, FailStep::setup});
  }
  rows_ = measured.size.rows;
  cols_ = measured.size.cols;
  // The modes are the shell's as found at the first start only: a game may
  // have left its own.
  if (!started_) shellknown_ = tcgetattr(fd, &shell_) == 0;
  const TerminalDescription description = currentdescription();
  const int colours = usablecolours(description, environment_.find("NO_COLOR"));
  const bool utf8 = localeutf8();
  alternate_ = !description.string("smcup").empty();
  modes_ = screenmodesfor(description, rows_);
  modesrows_ = rows_;
  input_.definekeys(keysfor(description));
  // A lone Esc is told from the start of a key's sequence by the silence after it.
  escdelay_ = escwaitms(environment_.find("ESCDELAY"), environment_.find("SSH_CONNECTION"),
                        environment_.find("SSH_TTY"));
  // The modes the selector writes in, set at the take-over.
  const bool returns = shellknown_ && onlcr(selectormodes(shell_));
  TerminalCodes codes = codesfor(description, colours, returns);
  clear_ = codes.clear;
  writer_ = std::make_unique<FrameWriter>(std::move(codes), palettefor(description, colours, utf8));
  taken_ = true;
  if (started_) {
    takeback(small);
  } else {
    started_ = true;
    takeover(true);
  }
  return measured.result;
}

// The terminal back from a game: what the game may have left switched on is
// switched off (the main screen's kitty flags as a shell leaves them for a
// job, the mouse reports of every kind), the selector's modes are set from
// the shell's as first found, and the keys typed meanwhile, meant for the
// game, are dropped before the grid reads any.
void TtyTerminal::takeback(std::optional<Resize> small) {
  send(std::string(kitty_ ? "\033[=0u" : "") +
       "\033[?1003l\033[?1002l\033[?1015l\033[?1005l\033[?1006l\033[?1000l");
  takeover(true);
  tcflush(fileno(tty_), TCIFLUSH);
  sizechange_ = small;
}

// The terminal's modes and screen for the selector, at start and again when
// the program is continued after a stop; from here on the frame writer draws.
void TtyTerminal::takeover(bool first) {
  setselectormodes();
  const ScreenModes& modes = screenmodes();
  // The keypad is set to send what the description names only at the start:
  // after a stop keys come as the terminal sends them by default.
  keypadon_ = first;
  writer_->cleared(rows_, cols_);
  const std::string input = input_.start();
  // The queries go out once the alternate screen is taken, before it is set
  // up and cleared: a terminal may take one for a move of the cursor or a
  // change of attributes (st reads CSI ? u as restoring the cursor), and
  // what follows sets both before the first frame.
  send(modes.alternate + input_.queries() + (first ? modes.start : modes.resume) + input);
}

// The terminal as the program found it: normal screen, modes, cursor and
// attributes, and the selector's screen cleared. Without an alternate screen
// that is done last, so that what follows starts at the top left.
void TtyTerminal::giveback() {
  // The selector's screen goes first, on the alternate screen too: some
  // terminals (GNU screen by default) ignore it and would keep the screen.
  kitty_ = kitty_ || input_.kitty();
  stopinput(writer_->finish() + (alternate_ ? clear_ : std::string()), screenmodes().leave);
  keypadon_ = false;
  if (shellknown_) tcsetattr(fileno(tty_), TCSADRAIN, &shell_);
  if (!alternate_) send(clear_);
}

// The description's codes for taking the screen and giving it back, made
// again only where the number of rows changed.
const ScreenModes& TtyTerminal::screenmodes() {
  if (modesrows_ != rows_) {
    modes_ = screenmodesfor(currentdescription(), rows_);
    modesrows_ = rows_;
  }
  return modes_;
}

// The modes the selector reads keys in, made from the shell's.
void TtyTerminal::setselectormodes() {
  if (!shellknown_) return;
  const termios modes = selectormodes(shell_);
  tcsetattr(fileno(tty_), TCSADRAIN, &modes);
}

std::string TtyTerminal::explain(Failure failure) const {
  const char* term = environment_.find("TERM");
  const std::string type = std::string("the terminal type '") + (term ? term : "") + "'";
  switch (failure.step) {
    case FailStep::findtty:
      return "no terminal to draw on: " + placesfound(places_);
    case FailStep::usetty:
      return std::string("cannot use the terminal: ") + std::strerror(failure.error);
    case FailStep::describe:
      return type + (failure.error == ENOTSUP ? " cannot move the cursor (TERM)"
                                              : " is unknown or cannot move the cursor (TERM)");
    case FailStep::setup:
      return type + " cannot be set up";
    case FailStep::size:
      return "the terminal is " + std::to_string(refusedsize_.cols) + " columns by " +
             std::to_string(refusedsize_.rows) + " rows; kvstage needs at least " +
             std::to_string(kColumns) + " columns and " + std::to_string(kMinRows) + " rows";
    case FailStep::signals:
      return std::string("cannot watch for signals: ") + std::strerror(failure.error);
    default:
      break;
  }
  // The texts that are all their message, made from the whole literal: one
  // the compiler cut into pieces for its own stores would leave a piece
  // such as "installe" among the program's strings, for lintian a misspelt word.
  const char* whole = failure.step == FailStep::termtype   ? kTermUnset
                      : failure.step == FailStep::terminfo ? kNoDescriptions
                                                           : std::strerror(failure.error);
  return std::string(whole);
}

void TtyTerminal::leave() { release(); }

void TtyTerminal::release() {
  if (!taken_) return;
  giveback();
  writer_.reset();
  dropdescription();
  taken_ = false;
  fclose(tty_);
  tty_ = nullptr;
  // The signal watch stays: a game started now is passed the signals that
  // would end this process, and an exec resets the handlers itself.
  last_ = nullptr;
}

void TtyTerminal::send(const std::string& bytes) {
  // Where the terminal has gone, what is left is lost: the next read hears
  // of the hang-up.
  if (tty_ != nullptr) writeall(fileno(tty_), bytes, FailStep::write);
}

void TtyTerminal::show(const TextScreen& screen) {
  if (!taken_) return;
  last_ = &screen;
  // A size change waits to be told: the loop draws for the size now first.
  if (sizechange_) return;
  if (std::exchange(resized_, false)) {
    // Where the terminal kept what it showed, only what differs is drawn
    // at the size now; else all is drawn afresh.
    if (!std::exchange(unknown_, false) && writer_->resized(rows_, cols_)) {
      send(writer_->update(screen));
      return;
    }
    send(writer_->repaint(screen, rows_, cols_));
    return;
  }
  send(writer_->update(screen));
}

void TtyTerminal::fitsize() {
  if (const std::optional<WindowSize> size = windowsize(fileno(tty_))) {
    rows_ = size->rows;
    cols_ = size->cols;
  }
}

void TtyTerminal::repaint() {
  if (taken_ && last_ != nullptr) send(writer_->repaint(*last_, rows_, cols_));
}

void TtyTerminal::suspend() {
  if (!taken_) return;
  const Resize before{rows_, cols_};
  giveback();
  stopself();
  // Changes the user made to the modes while the program was stopped stay
  // theirs: they are what the terminal is given back in from now on.
  shellknown_ = tcgetattr(fileno(tty_), &shell_) == 0;
  fitsize();  // resized meanwhile
  takeover(false);
  takecontinued();  // this continuation is answered here
  // Taking over cleared the terminal: the whole screen is drawn afresh.
  if (last_ != nullptr) send(writer_->update(*last_));
  // The size changed while the shell had the terminal: the loop hears of it
  // as of any resize.
  if (const Resize now{rows_, cols_}; now != before) sizechange_ = now;
}

// What the signals that came ask of the loop, besides a stop (which the stop
// flag tells): a suspend, or a repaint at the terminal's size now.
std::optional<InputEvent> TtyTerminal::handlesignals() {
  switch (takenews()) {
    case SignalNews::none:
    case SignalNews::stop:
      return std::nullopt;
    case SignalNews::suspend:
      return SuspendRequest{};
    case SignalNews::continued:
      // Stopped and continued from outside (SIGSTOP): the shell may have
      // changed the modes and written over the screen meanwhile.
      setselectormodes();
      if (keypadon_) send(screenmodes().keypad);
      unknown_ = true;
      break;
    case SignalNews::resizedagain:
      // A narrower size the terminal had between took what it showed past
      // its width, and when cannot be told: all is drawn afresh.
      unknown_ = true;
      break;
    case SignalNews::resized:
      break;
  }
  fitsize();
  resized_ = true;
  return Resize{rows_, cols_};
}

// Sends `before` with what switches off what input switched on, then reads
// the answers to the queries that are still on their way, then sends
// `after`: in the same write where no answer is on its way.
void TtyTerminal::stopinput(const std::string& before, const std::string& after) {
  const std::string stop = before + input_.stop();
  if (!input_.discard()) {
    send(stop + after);
    return;
  }
  send(stop);
  waitanswers();
  send(after);
}

// Reads the answers to the queries still on their way, for a while at most.
void TtyTerminal::waitanswers() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  while (input_.discard() && kvstage::stopsignal() == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A signal waits for the loop (or the next run of it, after a stop).
    const InputQueue::Arrival arrival =
        input_.wait(fileno(tty_), static_cast<int>(left.count()), true);
    if (arrival.signalled || arrival.timedout) break;
  }
}

InputEvent TtyTerminal::readinput() {
  if (!taken_) return KeyPress{kKeyEsc};
  if (sizechange_ && kvstage::stopsignal() == 0) {
    sizechange_.reset();
    fitsize();
    resized_ = true;
    return Resize{rows_, cols_};
  }
  while (kvstage::stopsignal() == 0) {
    if (std::optional<InputEvent> input = input_.next()) return *input;
    const InputQueue::Arrival arrival =
        input_.wait(fileno(tty_), input_.pending() ? escdelay_ : -1, false);
    if (arrival.timedout) {
      // Silence after the start of a sequence: what came is all there is.
      input_.expire();
    } else if (arrival.signalled) {
      if (std::optional<InputEvent> asked = handlesignals()) return *asked;
    }
  }
  return StopSignal{kvstage::stopsignal()};
}

void TtyTerminal::beep() {
  if (taken_) send(modes_.bell);
}

std::unique_ptr<Terminal> userterminal(bool mouse, const Environment& environment) {
  return std::make_unique<TtyTerminal>(mouse, environment);
}

}  // namespace kvstage
