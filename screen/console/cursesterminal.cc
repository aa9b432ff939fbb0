#include "screen/console/cursesterminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "screen/console/cp437.h"
#include "screen/console/keys.h"

namespace kvstage {

namespace {

// Signals reach the key loop through a pipe, so that nothing but a write
// happens inside the handler.
int wakepipe[2] = {-1, -1};
volatile sig_atomic_t stopsignalnumber = 0;

constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH};
constexpr size_t kSignalCount = sizeof kHandledSignals / sizeof kHandledSignals[0];
struct sigaction savedactions[kSignalCount];

void onsignal(int sig) {
  const int saved = errno;
  if (sig != SIGWINCH && stopsignalnumber == 0) stopsignalnumber = sig;
  const auto byte = static_cast<unsigned char>(sig);
  if (write(wakepipe[1], &byte, 1) < 0) {
    // The pipe is full: the loop wakes for the bytes already in it.
  }
  errno = saved;
}

bool installsignals() {
  if (pipe2(wakepipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = onsignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kHandledSignals[i], &action, &savedactions[i]);
  }
  return true;
}

void restoresignals() {
  for (size_t i = 0; i < kSignalCount; ++i)
    sigaction(kHandledSignals[i], &savedactions[i], nullptr);
  for (int& fd : wakepipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// PC colour order (blue is 1, red 4) against ANSI order (red is 1, blue 4).
constexpr short kAnsiOfPc[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct Look {
  attr_t attrs = A_NORMAL;
  short pair = 0;
};
Look looks[16];

uint16_t functionkey(int ch) {
  struct Named {
    int curses;
    uint16_t bios;
  };
  static constexpr Named kKeys[] = {
      {KEY_UP, kKeyUp},       {KEY_DOWN, kKeyDown},
      {KEY_ENTER, kKeyEnter}, {KEY_BACKSPACE, kKeyBackspace},
      {KEY_LEFT, 0x4B00},     {KEY_RIGHT, 0x4D00},
      {KEY_HOME, 0x4700},     {KEY_END, 0x4F00},
      {KEY_PPAGE, 0x4900},    {KEY_NPAGE, 0x5100},
      {KEY_IC, 0x5200},       {KEY_DC, 0x5300},
      {KEY_A1, 0x4700},       {KEY_A3, 0x4900},
      {KEY_B2, 0x4C00},       {KEY_C1, 0x4F00},
      {KEY_C3, 0x5100},       {KEY_F(11), 0x8500},
      {KEY_F(12), 0x8600},
  };
  for (const auto& key : kKeys) {
    if (key.curses == ch) return key.bios;
  }
  if (ch >= KEY_F(1) && ch <= KEY_F(10)) return static_cast<uint16_t>((0x3B + ch - KEY_F(1)) << 8);
  return 0x0000;
}

// Keypad digits in application keypad mode, reported as digits.
constexpr int kKeypadDigit0 = KEY_MAX + 1;

void definekeys() {
  // Arrow keys in either cursor-key mode, whatever the description names.
  define_key("\033[A", KEY_UP);
  define_key("\033OA", KEY_UP);
  define_key("\033[B", KEY_DOWN);
  define_key("\033OB", KEY_DOWN);
  define_key("\033OM", KEY_ENTER);
  char seq[] = "\033Op";
  for (int d = 0; d <= 9; ++d) {
    seq[2] = static_cast<char>('p' + d);
    define_key(seq, kKeypadDigit0 + d);
  }
}

bool terminalsize(int fd, int& rows, int& cols) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  rows = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

// Whether the terminal description can run a full-screen program.
bool describes(const char* term, int fd, int& rows, int& cols, std::string& error) {
  int status = 0;
  if (setupterm(term, fd, &status) != OK) {
    error = status == -1 ? "no terminal descriptions (terminfo) are installed"
                         : "the terminal type '" + std::string(term) +
                               "' is unknown or cannot move the cursor (TERM)";
    return false;
  }
  const bool usable = tigetstr("cup") != nullptr;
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

bool CursesTerminal::opentty(std::string& error) {
  const char* path = isatty(STDIN_FILENO) ? ttyname(STDIN_FILENO) : "/dev/tty";
  const int fd = path == nullptr ? -1 : open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || !isatty(fd)) {
    if (fd >= 0) close(fd);
    error =
        "no terminal to draw on: standard input is not a terminal and /dev/tty cannot be opened";
    return false;
  }
  tty_ = fdopen(fd, "r+");
  if (tty_ == nullptr) {
    close(fd);
    error = std::string("cannot use the terminal: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool CursesTerminal::enter(int& rows, std::string& error) {
  if (curses_ != nullptr) return true;
  if (!opentty(error)) return false;
  if (startcurses(rows, error)) return true;
  fclose(tty_);
  tty_ = nullptr;
  return false;
}

bool CursesTerminal::startcurses(int& rows, std::string& error) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    error = "TERM is not set, so the terminal type is unknown";
    return false;
  }
  int cols = 0;
  if (!describes(term, fileno(tty_), rows, cols, error)) return false;
  if (cols < kColumns || rows < kMinRows) {
    error = "the terminal is " + std::to_string(cols) + " columns by " + std::to_string(rows) +
            " rows; kvstage needs at least " + std::to_string(kColumns) + " columns and " +
            std::to_string(kMinRows) + " rows";
    return false;
  }
  // Installed first, so that ncurses keeps its own handlers out of the way.
  if (!installsignals()) {
    error = std::string("cannot watch for signals: ") + std::strerror(errno);
    return false;
  }
  use_tioctl(TRUE);
  curses_ = newterm(term, tty_, tty_);
  if (curses_ == nullptr) {
    restoresignals();
    error = "the terminal type '" + std::string(term) + "' cannot be set up";
    return false;
  }
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(25);
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  definekeys();
  setupcolours();
  forget();
  return true;
}

void CursesTerminal::leave() { release(); }

void CursesTerminal::release() {
  if (curses_ == nullptr) return;
  endwin();
  delscreen(curses_);
  curses_ = nullptr;
  fclose(tty_);
  tty_ = nullptr;
  restoresignals();
  last_ = nullptr;
}

void CursesTerminal::setupcolours() {
  colours_ = 0;
  if (has_colors() && start_color() == OK) {
    use_default_colors();  // never set a background: the terminal's own stays
    colours_ = COLORS;
  }
  for (int pc = 0; pc < 16; ++pc) {
    Look& look = looks[pc];
    look = Look{};
    const bool bright = pc >= 8;
    if (pc == kNormalColour) continue;  // the terminal's own foreground
    if (colours_ >= 16) {
      look.pair = static_cast<short>(pc + 1);
      init_pair(look.pair, static_cast<short>(kAnsiOfPc[pc & 7] + (bright ? 8 : 0)), -1);
    } else if (colours_ >= 8) {
      look.pair = static_cast<short>(pc + 1);
      init_pair(look.pair, kAnsiOfPc[pc & 7], -1);
      if (bright) look.attrs = A_BOLD;
    } else if (bright) {
      look.attrs = A_BOLD;  // no colours: the bright ones stand out in bold
    }
  }
}

namespace {

// A blank looks the same in every colour: keeping one form of it spares the
// colour changes a row of blanks would otherwise cost.
Cell canonical(Cell c) {
  if (c.glyph == ' ' || c.glyph == 0) return Cell{};
  return c;
}

// The terminal's line-drawing set, for the line glyphs, where no Unicode is.
chtype linechar(uint8_t glyph) {
  switch (glyph) {
    case 0xB3:
      return ACS_VLINE;
    case 0xC4:
      return ACS_HLINE;
    case 0xDA:
      return ACS_ULCORNER;
    case 0xBF:
      return ACS_URCORNER;
    case 0xC0:
      return ACS_LLCORNER;
    case 0xD9:
      return ACS_LRCORNER;
    case 0xC3:
      return ACS_LTEE;
    case 0xB4:
      return ACS_RTEE;
    case 0xC2:
      return ACS_TTEE;
    case 0xC1:
      return ACS_BTEE;
    case 0xC5:
      return ACS_PLUS;
    default:
      return static_cast<unsigned char>(cp437ascii(glyph));
  }
}

constexpr Cell kUnknown{0, 0xFF};  // a cell whose look on the terminal is not known

}  // namespace

void CursesTerminal::forget() {
  shown_.assign(static_cast<size_t>(LINES) * kColumns,
                Cell{});  // ncurses starts from a blank screen
  cursor_ = 1;
}

void CursesTerminal::draw(const TextScreen& screen) {
  const int rows = std::min(screen.rows(), LINES);
  const int cols = std::min(kColumns, COLS);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const Cell cell = canonical(screen.at(x + 1, y + 1));
      Cell& was = shown_[static_cast<size_t>(y) * kColumns + static_cast<size_t>(x)];
      if (cell == was) continue;
      was = cell;
      const Look& look = looks[cell.colour & 0x0F];
      if (utf8_) {
        const wchar_t text[2] = {static_cast<wchar_t>(cp437unicode(cell.glyph)), L'\0'};
        cchar_t wide{};
        setcchar(&wide, text, look.attrs, look.pair, nullptr);
        mvadd_wch(y, x, &wide);
      } else {
        mvaddch(y, x, linechar(cell.glyph) | look.attrs | COLOR_PAIR(look.pair));
      }
    }
  }
  const bool visible = screen.cursorvisible && screen.cursorx <= COLS && screen.cursory <= LINES;
  if (visible) move(screen.cursory - 1, screen.cursorx - 1);
  leaveok(stdscr, visible ? FALSE : TRUE);
  if (static_cast<int>(visible) != cursor_) {
    curs_set(visible ? 1 : 0);
    cursor_ = visible ? 1 : 0;
  }
  wnoutrefresh(stdscr);
  doupdate();
}

void CursesTerminal::show(const TextScreen& screen) {
  if (curses_ == nullptr) return;
  last_ = &screen;
  draw(screen);
}

void CursesTerminal::resized() {
  int rows = 0;
  int cols = 0;
  if (!terminalsize(fileno(tty_), rows, cols)) return;
  resize_term(rows, cols);
  shown_.assign(static_cast<size_t>(LINES) * kColumns, kUnknown);
  clearok(curscr, TRUE);
  if (last_ != nullptr) draw(*last_);
}

void CursesTerminal::handlesignals() {
  unsigned char bytes[64];
  bool winch = false;
  ssize_t n = 0;
  while ((n = read(wakepipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) winch = winch || bytes[i] == SIGWINCH;
  }
  if (winch && stopsignalnumber == 0) resized();
}

// After a lone Esc ncurses waited for the rest of a known key sequence; what
// follows at once makes it an Alt combination or an unknown key sequence.
uint16_t CursesTerminal::escapekey() {
  wtimeout(stdscr, 0);
  const int next = wgetch(stdscr);
  if (next == ERR) return kKeyEsc;
  if (next == '[' || next == 'O') {
    // An unknown control sequence: swallow it whole, so none of its bytes
    // act as keys of their own.
    wtimeout(stdscr, ESCDELAY);
    for (int ch = wgetch(stdscr); ch != ERR; ch = wgetch(stdscr)) {
      if (next == 'O' || (ch >= 0x40 && ch <= 0x7E)) break;
    }
    return 0x0000;
  }
  if (next > 0xFF) return 0x0100;  // Alt with a function key
  return altkey(static_cast<uint8_t>(next));
}

uint16_t CursesTerminal::readkey() {
  if (curses_ == nullptr) return kKeyEsc;
  int idle = 0;  // times the terminal was readable but gave no key
  while (stopsignalnumber == 0) {
    wtimeout(stdscr, 0);
    const int ch = wgetch(stdscr);
    if (ch == KEY_RESIZE) {
      resized();
    } else if (ch == 27) {
      return escapekey();
    } else if (ch >= kKeypadDigit0 && ch <= kKeypadDigit0 + 9) {
      return charkey(static_cast<uint8_t>('0' + ch - kKeypadDigit0));
    } else if (ch >= 0 && ch <= 0xFF) {
      return charkey(static_cast<uint8_t>(ch));
    } else if (ch != ERR) {
      return functionkey(ch);
    } else {
      pollfd fds[2] = {{fileno(tty_), POLLIN, 0}, {wakepipe[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) handlesignals();
      // A terminal that has hung up reads as an end of input for ever.
      const bool gone = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      if (gone || ((fds[0].revents & POLLIN) != 0 && ++idle > 64)) stopsignalnumber = SIGHUP;
    }
  }
  return 0;
}

int CursesTerminal::stopsignal() const { return stopsignalnumber; }

void CursesTerminal::beep() {
  if (curses_ != nullptr) ::beep();
}

}  // namespace kvstage
