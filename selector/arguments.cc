/*
 * Turns the command line into a set of flags, and supplies the help and version texts with the
 * routine that prints them. Parsing prints nothing, reports no error and ends nothing: the caller
 * reads the flags and acts on them. The text functions likewise only hand back strings, which
 * printtext writes to the stream it is given. Its result, 0 or 1, tells the caller whether the
 * text really went out.
 */
#include "selector/arguments.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kvstage {

// Compares each argument as a whole, letter case included, so "-hV", "--help=yes" and "-R" match
// no branch and are passed over. The loop starts at 1 because argv[0] is the program's name; with
// nothing after it, the defaults of Arguments are returned, all false.
Arguments parsearguments(int argc, const char* const argv[]) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    // A string_view must not be built from a null pointer, so a null entry is read as the empty
    // string, which matches no option.
    const std::string_view arg = argv[i] == nullptr ? "" : argv[i];
    const bool answered = args.help || args.version;
    if (arg == "--help" || arg == "-h") {
      args.help = !answered;
    } else if (arg == "--version" || arg == "-V") {
      args.version = !answered;
    } else if (arg == "--no-mouse") {
      // This flag and the two below are only ever set, so their order and repeats make no
      // difference, and they combine with the print options: "--no-mouse -h" sets both nomouse and
      // help.
      args.nomouse = true;
    } else if (arg == "--return" || arg == "-r") {
      args.returntogrid = true;
    } else if (arg == "--played") {
      args.played = true;
    }
  }
  return args;
}

namespace {

// The adjacent literals join into one array, so each line of the help needs its own \n.
// ArgumentsTest holds every line to 80 bytes at most, wants a line end at the very end, and
// searches for option, key and file names by their exact spelling and spacing. An escaped
// backslash, as in Ctrl-\\, takes two places here but one in the output.
constexpr char kHelpText[] =
    "Usage: kvstage [--no-mouse] [--return]\n"
    "       kvstage --help | --version | --played\n"
    "\n"
    "The level selector of the game Krivolan. Run it in the game's directory: it\n"
    "lists every level file (*.dat) there in a numbered grid as wide as the\n"
    "terminal (a grid column for every 20 of its columns, four at least),\n"
    "lets you choose one by its number, by browsing, with the mouse or at random\n"
    "among the levels you marked with R, and starts the game on it. A level\n"
    "played from kvstage shows a check beside it where its last game ended with\n"
    "status 0, a dot otherwise.\n"
    "\n"
    "Keys:\n"
    "  0 to 9              type the level's number (after another key, a new one)\n"
    "  Backspace, Delete   take the last digit back\n"
    "  /                   find a level by a few letters of its name: Up and Down\n"
    "                      go to the next and the previous match, Esc closes\n"
    "  Up, Down            the previous or the next level\n"
    "  Left, Right         back or forward by one column of the grid\n"
    "  PgUp, PgDn          back or forward by one page\n"
    "  Home, End           the first or the last level\n"
    "  ?                   a random level among those marked with R\n"
    "  R                   mark or unmark the selected level\n"
    "  N                   the next level never played, round the list\n"
    "  Enter               start the game on the selected level\n"
    "  Esc                 leave without starting the game\n"
    "  Ctrl-L              draw the whole screen again\n"
    "  Ctrl-C, Ctrl-\\      end the run; the marks are saved\n"
    "  Ctrl-Z              stop for the shell (the marks are saved); fg comes back\n"
    "  the mouse           a click selects a level, a double click plays it,\n"
    "                      the wheel browses\n"
    "\n"
    "Options:\n"
    "  -h, --help          print this help and end\n"
    "  -V, --version       print the version and end\n"
    "  --no-mouse          leave mouse reporting off\n"
    "  --played            print the levels played here, how often and when last,\n"
    "                      the last status and the time played, and end\n"
    "  -r, --return        run the game as a child and come back to the grid when\n"
    "                      it ends, the level played selected and how it ended\n"
    "                      on row 3\n"
    "Every other argument is ignored.\n"
    "\n"
    "Files, in the current directory:\n"
    "  *.dat               the level files; only their names are used\n"
    "  kvstage.stg         the marks, read at start and written at the end\n"
    "  krivolan.exe        the game, in any letter case, started with -dat and the\n"
    "                      chosen file's name; a DOS one through DOSBox\n"
    "  dosbox.conf         in any letter case, a regular file: DOSBox's settings\n"
    "                      for the game, its autoexec skipped (else DOSBox reads\n"
    "                      your own configuration)\n"
    "In $XDG_STATE_HOME/kvstage/ (else ~/.local/state/kvstage/): the last level\n"
    "played in each game directory, selected at the next start, the play record\n"
    "(NAME.play), the marks of a game directory you cannot write, and dosbox.log,\n"
    "DOSBox's output. One that is not yours alone is not used.\n"
    "\n"
    "Environment:\n"
    "  KVSTAGE_DOSBOX      the emulator for a DOS game, with options for it, split\n"
    "                      at blanks (default: dosbox from PATH)\n"
    "  DISPLAY, WAYLAND_DISPLAY, SDL_VIDEODRIVER\n"
    "                      with none set, Enter asks again before DOSBox draws the\n"
    "                      game as text in the terminal\n"
    "  XDG_RUNTIME_DIR, TMPDIR\n"
    "                      where DOSBox's private drive goes, if no one else can\n"
    "                      reach it there (else /tmp)\n"
    "\n"
    "Exit status:\n"
    "  147                 Esc was pressed\n"
    "  128+n               ended by signal n: 130 Ctrl-C, 131 Ctrl-\\, 143 SIGTERM;\n"
    "                      one that comes while the game runs is passed on to it,\n"
    "                      and kvstage ends by it once the game has ended\n"
    "  1                   no terminal to draw on, or one that cannot show the screen\n"
    "  126, 127            the game cannot be started (127: there is no krivolan.exe,\n"
    "                      or no emulator for a DOS one)\n"
    "  other               the game's own status, once it has started, through\n"
    "                      DOSBox too (1, or DOSBox's own, where DOSBox ended\n"
    "                      before the game did, 1 where it did not start the\n"
    "                      game); a game ended by a signal ends kvstage by the\n"
    "                      same signal\n"
    "\n"
    "See kvstage(6) for more.\n";

}  // namespace

// The string is built at the first call and lives until the program ends, so the reference stays
// good for every caller and later calls copy nothing.
const std::string& helptext() {
  static const std::string text = kHelpText;
  return text;
}

// The sum starts from a std::string because + cannot join two character arrays.
std::string versiontext() { return std::string("kvstage ") + KVSTAGE_VERSION + "\n"; }

// Succeeds only when both the write and the flush do; the message on err is a best effort whose
// own failure is not looked at.
int printtext(const std::string& text, FILE* out, FILE* err) {
  // With an item size of 1, fwrite returns a count of bytes, so anything below text.size() is a
  // short write. A full count may still mean only that the bytes reached the stream's buffer.
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // The flush stands first in the condition so that it runs even after a short write. A short text
  // such as the version line usually stays in the buffer until here, so a full disk shows up in
  // this call and not in fwrite.
  if (std::fflush(out) == 0 && written) return 0;
  std::fprintf(err, "kvstage: cannot write to standard output: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace kvstage
