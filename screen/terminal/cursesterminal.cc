#include "screen/terminal/cursesterminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "screen/console/cp437.h"
#include "screen/console/keys.h"
#include "screen/terminal/framewriter.h"
#include "screen/terminal/numberedcode.h"
#include "screen/terminal/palette.h"
#include "screen/terminal/signalwatch.h"
#include "screen/terminal/ttymodes.h"

namespace kvstage {

namespace {

// How long leaving waits for the answer to the queries, so that it reaches
// neither the shell nor the game as typed input.
constexpr int kAnswerWaitMs = 100;

bool terminalsize(int fd, int& rows, int& cols) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  rows = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

bool cancursor() {
  const char* cup = tigetstr("cup");
  return cup != nullptr && cup != reinterpret_cast<char*>(-1);  // NOLINT
}

// Whether the terminal description can run a full-screen program, and the
// terminal's size. It reads the description, so it runs only where the size
// or a refusal needs it: newterm reads it again for itself.
bool describes(const char* term, int fd, int& rows, int& cols, std::string& error) {
  int status = 0;
  if (setupterm(term, fd, &status) != OK) {
    error = status == -1 ? "no terminal descriptions (terminfo) are installed"
                         : "the terminal type '" + std::string(term) +
                               "' is unknown or cannot move the cursor (TERM)";
    return false;
  }
  const bool usable = cancursor();
  if (!terminalsize(fd, rows, cols)) {
    rows = tigetnum("lines");
    cols = tigetnum("cols");
  }
  del_curterm(cur_term);
  if (!usable) {
    error = "the terminal type '" + std::string(term) + "' cannot move the cursor (TERM)";
  }
  return usable;
}

}  // namespace

CursesTerminal::~CursesTerminal() { release(); }

namespace {

std::string capability(const char* name);
std::string code(const char* name);
int usablecolours(int colours);
std::vector<std::pair<std::string, uint16_t>> describedkeys();

// A close-on-exec descriptor of the terminal on fd, above the standard three,
// when fd is a terminal open for reading and writing; otherwise -1, with what
// fd was found to be added to found.
int terminalcopy(int fd, const char* name, std::string& found) {
  const int flags = fcntl(fd, F_GETFL);
  const char* what = nullptr;
  int copy = -1;
  if (flags < 0) {
    what = " is closed";
  } else if (!isatty(fd)) {
    what = " is not a terminal";
  } else if ((flags & O_ACCMODE) != O_RDWR) {
    what = " is a terminal open only one way";
  } else if ((copy = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) {
    found += std::string(", ") + name + " is a terminal that cannot be copied (" +
             std::strerror(errno) + ")";
    return -1;
  }
  if (what != nullptr) found += std::string(", ") + name + what;
  return copy;
}

// The controlling terminal, above the standard three; otherwise -1, with why
// added to found.
int controllingterminal(std::string& found) {
  const int opened = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) {
    found += std::string(", /dev/tty cannot be opened (") + std::strerror(errno) + ")";
    return -1;
  }
  if (opened > 2) return opened;
  const int copy = fcntl(opened, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) found += std::string(", /dev/tty cannot be copied (") + std::strerror(errno) + ")";
  close(opened);
  return copy;
}

}  // namespace

// The terminal the program already has: a fresh open by the device's name
// may be refused (another user's pseudo-terminal, as after su or setpriv),
// while the descriptors handed down work.
bool CursesTerminal::opentty(std::string& error) {
  std::string found;
  int fd = terminalcopy(STDIN_FILENO, "standard input", found);
  if (fd < 0) fd = controllingterminal(found);
  if (fd < 0) fd = terminalcopy(STDOUT_FILENO, "standard output", found);
  if (fd < 0) fd = terminalcopy(STDERR_FILENO, "standard error", found);
  if (fd < 0) {
    error = "no terminal to draw on: " + found.substr(2);
    return false;
  }
  tty_ = fdopen(fd, "r+");
  if (tty_ == nullptr) {
    error = std::string("cannot use the terminal: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  return true;
}

EnterResult CursesTerminal::enter() {
  if (curses_ != nullptr) return EnterResult::taken(LINES);
  std::string error;
  if (!opentty(error)) return EnterResult::refused(error);
  EnterResult started = startcurses();
  if (!started.ok()) {
    fclose(tty_);
    tty_ = nullptr;
  }
  return started;
}

EnterResult CursesTerminal::startcurses() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    return EnterResult::refused("TERM is not set, so the terminal type is unknown");
  }
  std::string error;
  int rows = 0;
  int cols = 0;
  const int fd = fileno(tty_);
  // The kernel tells the size of nearly every terminal; only a size it does
  // not know, or one too small (where an unusable TERM is said first), needs
  // the description read ahead of newterm.
  const auto fits = [&] { return cols >= kColumns && rows >= kMinRows; };
  if (!terminalsize(fd, rows, cols) || !fits()) {
    if (!describes(term, fd, rows, cols, error)) return EnterResult::refused(error);
    if (!fits()) {
      return EnterResult::refused("the terminal is " + std::to_string(cols) + " columns by " +
                                  std::to_string(rows) + " rows; kvstage needs at least " +
                                  std::to_string(kColumns) + " columns and " +
                                  std::to_string(kMinRows) + " rows");
    }
  }
  // Installed first, so that ncurses keeps its own handlers out of the way.
  if (!watchsignals()) {
    return EnterResult::refused(std::string("cannot watch for signals: ") + std::strerror(errno));
  }
  // Taken before ncurses changes them.
  shellknown_ = tcgetattr(fileno(tty_), &shell_) == 0;
  use_tioctl(TRUE);
  curses_ = newterm(term, tty_, tty_);
  if (curses_ == nullptr || !cancursor()) {
    if (curses_ != nullptr) {
      // Nothing was drawn yet; the modes newterm set go back as they were.
      reset_shell_mode();
      delscreen(curses_);
      curses_ = nullptr;
    }
    unwatchsignals();
    if (describes(term, fd, rows, cols, error)) {
      error = "the terminal type '" + std::string(term) + "' cannot be set up";
    }
    return EnterResult::refused(error);
  }
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // The keys are read past ncurses, but these still send keypad transmit and
  // meta mode (endwin undoes them), so that keys send what the description
  // names.
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  colours_ = usablecolours(std::max(0, tigetnum("colors")));
  alternate_ = !capability("smcup").empty();
  decoder_.definekeys(describedkeys());
  // A lone Esc is told from the start of a key's sequence by the silence after it.
  escdelay_ =
      escwaitms(std::getenv("ESCDELAY"), std::getenv("SSH_CONNECTION"), std::getenv("SSH_TTY"));
  writer_ = std::make_unique<FrameWriter>(terminalcodes(), palette());
  takeover();
  return EnterResult::taken(rows);
}

// The terminal's modes for the selector, and ncurses' set-up sent; at start
// and again when the program is continued after a stop.
void CursesTerminal::takeover() {
  raw();
  noecho();
  nonl();
  if (shellknown_) {
    const termios modes = selectormodes(shell_);
    tcsetattr(fileno(tty_), TCSADRAIN, &modes);
    def_prog_mode();
  }
  // ncurses sends what setting up asked for, and clears the screen; from here
  // on the frame writer draws.
  refresh();
  writer_->cleared(LINES, COLS);
  startinput();
}

// The terminal as the program found it: normal screen, modes, cursor and
// attributes. Without an alternate screen the selector's screen is cleared,
// so that what follows starts on a blank screen at the top left.
void CursesTerminal::giveback() {
  stopinput(writer_->finish());
  endwin();
  if (!alternate_) send(code("clear"));
}

void CursesTerminal::leave() { release(); }

void CursesTerminal::release() {
  if (curses_ == nullptr) return;
  giveback();
  writer_.reset();
  delscreen(curses_);
  curses_ = nullptr;
  fclose(tty_);
  tty_ = nullptr;
  unwatchsignals();
  last_ = nullptr;
}

namespace {

std::string capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};  // NOLINT
  return value;
}

// A string ready to send: the description's padding ("$<5>" and the like)
// becomes what this terminal needs of it, nothing where it has flow control.
std::string* padsink = nullptr;
std::string sendable(const std::string& code) {
  std::string bytes;
  if (code.empty()) return bytes;
  padsink = &bytes;
  tputs(code.c_str(), 1, [](int c) {
    padsink->push_back(static_cast<char>(c));
    return c;
  });
  padsink = nullptr;
  return bytes;
}

std::string code(const char* name) { return sendable(capability(name)); }

// A code with one number, or none where the description has none.
std::function<std::string(int)> numbered(const char* name) {
  std::string cap = capability(name);
  if (cap.empty()) return {};
  const CodeMaker make =
      numberedcode([cap](int n, int) { return sendable(tiparm(cap.c_str(), n)); }, 1);
  return [make](int n) { return make(n, 0); };
}

// The colours to draw with: none where the user asks for none (NO_COLOR set
// and not empty, as no-color.org has it) or where the description cannot
// set both the foreground and the background.
int usablecolours(int colours) {
  const char* nocolour = std::getenv("NO_COLOR");
  if (nocolour != nullptr && *nocolour != '\0') return 0;
  if (capability("setaf").empty() || capability("setab").empty()) return 0;
  return colours;
}

}  // namespace

TerminalCodes CursesTerminal::terminalcodes() const {
  TerminalCodes codes;
  const std::string cup = capability("cup");
  codes.moveto =
      numberedcode([cup](int row, int col) { return sendable(tiparm(cup.c_str(), row, col)); }, 2);
  codes.torow = numbered("vpa");
  codes.tocolumn = numbered("hpa");
  codes.down = numbered("cud");
  codes.up = numbered("cuu");
  codes.right = numbered("cuf");
  codes.left = numbered("cub");
  codes.home = code("home");
  codes.tostart = code("cr");
  codes.down1 = code("cud1");
  codes.up1 = code("cuu1");
  codes.right1 = code("cuf1");
  codes.left1 = code("cub1");
  // Where the terminal turns a line feed into CR LF, a line feed is no move
  // down in the same column.
  termios modes{};
  if (codes.down1 == "\n" && tcgetattr(fileno(tty_), &modes) == 0 && (modes.c_oflag & OPOST) != 0 &&
      (modes.c_oflag & ONLCR) != 0) {
    codes.down1.clear();
  }
  const bool colourful = colours_ > 0;
  const std::string setaf = colourful ? capability("setaf") : std::string();
  // Terminals that know ECMA-48's "default foreground" say so with AX.
  const bool defaultfg = colourful && tigetflag("AX") > 0;
  codes.foreground = [setaf, defaultfg](int colour) -> std::string {
    if (colour < 0) return defaultfg ? "\033[39m" : "";
    return setaf.empty() ? "" : sendable(tiparm(setaf.c_str(), colour));
  };
  if (colourful) codes.background = numbered("setab");
  codes.clearpaints = tigetflag("bce") > 0;
  codes.clear = code("clear");
  codes.normal = code("sgr0");
  if (colourful) codes.normalcolours = code("op");
  codes.bold = code("bold");
  codes.linesetin = code("smacs");
  codes.linesetout = code("rmacs");
  codes.hidecursor = code("civis");
  codes.showcursor = code("cnorm");
  return codes;
}

Palette CursesTerminal::palette() const {
  const bool lineset = !capability("smacs").empty();
  return terminalpalette(colours_, utf8_, lineset ? capability("acsc") : std::string());
}

void CursesTerminal::send(const std::string& bytes) {
  if (tty_ == nullptr) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fileno(tty_), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;  // the terminal has gone
    }
  }
}

void CursesTerminal::show(const TextScreen& screen) {
  if (curses_ == nullptr) return;
  last_ = &screen;
  send(writer_->update(screen) + queries());
}

void CursesTerminal::fitsize() {
  int rows = 0;
  int cols = 0;
  if (terminalsize(fileno(tty_), rows, cols)) resize_term(rows, cols);
}

void CursesTerminal::repaint() {
  if (curses_ != nullptr && last_ != nullptr) send(writer_->repaint(*last_, LINES, COLS));
}

void CursesTerminal::suspend() {
  if (curses_ == nullptr) return;
  giveback();
  stopforjobcontrol();
  // Changes the user made to the modes while the program was stopped stay
  // theirs: they are what the terminal is given back in from now on.
  shellknown_ = tcgetattr(fileno(tty_), &shell_) == 0;
  def_shell_mode();
  fitsize();  // resized meanwhile
  takeover();
  takecontinued();  // this continuation is answered here
  // Taking over cleared the terminal: the whole screen is drawn afresh.
  if (last_ != nullptr) send(writer_->update(*last_));
}

// What the signals that came ask for, besides a stop (which the stop flag
// tells): a suspend, or a repaint at the terminal's size now.
std::optional<InputEvent> CursesTerminal::handlesignals() {
  const bool size = takesignals();
  if (kvstage::stopsignal() != 0) return std::nullopt;
  if (takesuspend()) return SuspendRequest{};
  if (takecontinued()) {
    // Stopped and continued from outside (SIGSTOP): the shell may have
    // changed the modes and written over the screen meanwhile.
    reset_prog_mode();
  } else if (!size) {
    return std::nullopt;
  }
  fitsize();
  return Resize{LINES, COLS};
}

namespace {

// Keys as the terminal description names them, for sequences that no common
// form explains.
std::vector<std::pair<std::string, uint16_t>> describedkeys() {
  static constexpr struct {
    const char* name;
    uint16_t key;
  } kNamed[] = {
      {"kcuu1", kKeyUp},         {"kcud1", kKeyDown}, {"kcub1", kKeyLeft},
      {"kcuf1", kKeyRight},      {"khome", kKeyHome}, {"kend", kKeyEnd},
      {"kpp", kKeyPgUp},         {"knp", kKeyPgDn},   {"kdch1", kKeyDelete},
      {"kich1", kKeyInsert},     {"kent", kKeyEnter}, {"kcbt", kKeyBackTab},
      {"ka1", kKeyHome},         {"ka3", kKeyPgUp},   {"kb2", kKeyKeypad5},
      {"kc1", kKeyEnd},          {"kc3", kKeyPgDn},   {"kf11", functionkey(11)},
      {"kf12", functionkey(12)},
  };
  std::vector<std::pair<std::string, uint16_t>> described;
  for (const auto& named : kNamed) described.emplace_back(capability(named.name), named.key);
  for (int n = 1; n <= 10; ++n) {
    described.emplace_back(capability(("kf" + std::to_string(n)).c_str()), functionkey(n));
  }
  return described;
}

}  // namespace

void CursesTerminal::startinput() {
  // A sequence broken off when the terminal was given back is dropped.
  decoder_.expire(events_);
  events_.clear();
  taken_ = 0;
  signalled_.reset();
  asked_ = false;
  answering_ = false;
  kitty_ = false;
  // Button presses and releases, in SGR reports; one mode a sequence, as not
  // every terminal takes more in one.
  if (mouse_) send("\033[?1000h\033[?1006h");
}

// Once, after the first frame: the kitty keyboard protocol's flags, then the
// device attributes, which every terminal answers, so the answer that ends
// the exchange is known.
std::string CursesTerminal::queries() {
  if (asked_) return {};
  asked_ = true;
  answering_ = true;
  return "\033[?u\033[c";
}

// Sends `before` with what switches off what startinput and the kitty flags
// switched on, then reads the answers to the queries that are still on
// their way.
void CursesTerminal::stopinput(const std::string& before) {
  std::string bytes = before;
  if (kitty_) bytes += "\033[<u";
  if (mouse_) bytes += "\033[?1006l\033[?1000l";
  kitty_ = false;
  send(bytes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  for (;;) {
    for (size_t i = taken_; i < events_.size(); ++i) {
      if (events_[i].kind == KeyEvent::Kind::attributes) answering_ = false;
    }
    events_.clear();  // keys typed meanwhile are not for the next program
    taken_ = 0;
    if (!answering_ || kvstage::stopsignal() != 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A signal waits for the loop (or the next run of it, after a stop).
    if (left.count() <= 0 || waitinput(static_cast<int>(left.count()), false) != Wait::input) {
      break;
    }
  }
  answering_ = false;
}

// Waits up to timeoutms (-1: for ever) for the terminal or a signal, and
// decodes what the terminal sent. A signal is taken only with takesignals;
// a key it asks for comes after the keys already read.
CursesTerminal::Wait CursesTerminal::waitinput(int timeoutms, bool takesignals) {
  pollfd fds[2] = {{fileno(tty_), POLLIN, 0}, {signalpipe(), POLLIN, 0}};
  const int ready = poll(fds, 2, timeoutms);
  if (ready == 0) return Wait::timeout;
  if (ready < 0) return Wait::signal;  // the caller looks at the stop flag first
  if ((fds[1].revents & POLLIN) != 0) {
    if (!takesignals) return Wait::signal;
    signalled_ = handlesignals();
  }
  if ((fds[0].revents & POLLIN) != 0) {
    char bytes[4096];
    const ssize_t n = read(fds[0].fd, bytes, sizeof bytes);
    if (n > 0) {
      decoder_.feed(std::string_view(bytes, static_cast<size_t>(n)), events_);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      stopwith(SIGHUP);  // the terminal has hung up
    }
  } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    stopwith(SIGHUP);
  }
  return Wait::input;
}

// The terminal driver makes signals of its interrupt, quit and suspend
// characters; sent as CSI u sequences they never reach it, so the same
// signals are sent here.
bool CursesTerminal::signalkey(uint8_t byte) {
  const int fd = fileno(tty_);
  termios modes{};
  if (tcgetattr(fd, &modes) != 0 || (modes.c_lflag & ISIG) == 0) return false;
  static constexpr struct {
    int index;
    int sig;
  } kSignalKeys[] = {{VINTR, SIGINT}, {VQUIT, SIGQUIT}, {VSUSP, SIGTSTP}};
  for (const auto& k : kSignalKeys) {
    if (modes.c_cc[k.index] == _POSIX_VDISABLE || modes.c_cc[k.index] != byte) continue;
    const pid_t group = tcgetpgrp(fd);
    if (group <= 0 || kill(-group, k.sig) != 0) raise(k.sig);
    return true;
  }
  return false;
}

// The input a decoded event makes; none for the answers to the queries.
std::optional<InputEvent> CursesTerminal::takeevent(const KeyEvent& event) {
  switch (event.kind) {
    case KeyEvent::Kind::key:
      return KeyPress{event.key};
    case KeyEvent::Kind::ctrl:
      if (signalkey(event.byte)) return std::nullopt;
      return KeyPress{charkey(event.byte)};
    case KeyEvent::Kind::click: {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      return MouseClick{event.x, event.y,
                        std::chrono::duration_cast<std::chrono::milliseconds>(now).count()};
    }
    case KeyEvent::Kind::kittyflags:
      // The terminal has the protocol: Esc comes as a sequence of its own.
      // Terminals answer in order, so only an answer before the device
      // attributes' one answers the query.
      if (answering_ && !kitty_) {
        kitty_ = true;
        send("\033[>1u");
      }
      return std::nullopt;
    case KeyEvent::Kind::attributes:
      answering_ = false;
      return std::nullopt;
  }
  return std::nullopt;
}

InputEvent CursesTerminal::readinput() {
  if (curses_ == nullptr) return KeyPress{kKeyEsc};
  while (kvstage::stopsignal() == 0) {
    if (signalled_) {
      const InputEvent event = *signalled_;
      signalled_.reset();
      return event;
    }
    if (taken_ < events_.size()) {
      const KeyEvent event = events_[taken_++];
      if (taken_ == events_.size()) {
        events_.clear();
        taken_ = 0;
      }
      if (std::optional<InputEvent> input = takeevent(event)) return *input;
    } else if (waitinput(decoder_.pending() ? escdelay_ : -1) == Wait::timeout) {
      // Silence after the start of a sequence: what came is all there is.
      decoder_.expire(events_);
    }
  }
  return StopSignal{kvstage::stopsignal()};
}

void CursesTerminal::beep() {
  if (curses_ != nullptr) ::beep();
}

}  // namespace kvstage
