// The floor kvstage is measured against: a bare ncurses program that draws
// the same screen (banner, the grid of the first 160 level files in directory
// order, separators, key help, selected-level field) in the same colours and
// moves a highlight with Up and Down; Esc leaves. No stage mark file, no
// number keys: only what drawing and browsing need.
#include <curses.h>
#include <dirent.h>
#include <strings.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 40;  // grid rows on a 50-row screen
constexpr int kCapacity = kRows * 4;
constexpr int kFieldRow = 44;  // from 0
constexpr int kHelpRow = 44;

// PC colour number to a colour pair: 7 is the terminal's own foreground.
int pair(int pc) { return pc == 7 ? 0 : pc + 1; }

void setuppairs() {
  static constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  start_color();
  use_default_colors();
  for (int pc = 0; pc < 16; ++pc) {
    if (pc == 7) continue;
    const int fg = kAnsiOfPc[pc & 7] + (pc >= 8 && COLORS >= 16 ? 8 : 0);
    init_pair(static_cast<short>(pair(pc)), static_cast<short>(fg), -1);
  }
}

void put(int row, int col, int pc, const char* text) {
  attrset(COLOR_PAIR(pair(pc)));
  mvaddstr(row, col, text);
}

std::vector<std::string> levelnames() {
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dat") == 0) {
      names.push_back(name);
    }
  }
  closedir(dir);
  return names;
}

void drawtitle() {
  put(0, 0, 4, "Krivolan Stage Selection");
  put(1, 0, 4, "Choose the level that Krivolan starts with, then press Enter to play.");
  put(kHelpRow, 0, 14, "KEYS:");
  static const char* const kHelp[][2] = {
      {"1 to 9, del: ", "Use to enter level number."},
      {"? (shift+/): ", "Randomly select a level out of those which are marked with R."},
      {"R: ", "Mark/unmark the highlighted level with R ."},
      {"Up, Down: ", "Browse."},
      {"Enter: ", "Play the highlighted level."},
  };
  int row = kHelpRow + 1;
  for (const auto& line : kHelp) {
    put(row, 0, 5, line[0]);
    attrset(COLOR_PAIR(pair(3)));
    addstr(line[1]);
    ++row;
  }
  attrset(COLOR_PAIR(pair(14)));
  for (const int col : {19, 39, 59}) mvvline_set(3, col, WACS_VLINE, kRows);
}

void drawgrid(const std::vector<std::string>& names, int hi) {
  char entry[32];
  for (size_t k = 0; k < names.size() && k < kCapacity; ++k) {
    const int num = static_cast<int>(k) + 1;
    std::snprintf(entry, sizeof entry, "%3d %12s  ", num, names[k].c_str());
    put(3 + static_cast<int>(k) % kRows, static_cast<int>(k) / kRows * 20, num == hi ? 10 : 7,
        entry);
  }
  char field[32];
  std::snprintf(field, sizeof field, "Selected Level: %3d", hi);
  put(kFieldRow, 49, 12, field);
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> names = levelnames();
  const int count = static_cast<int>(names.size());
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(20);  // as kvstage
  initscr();
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  setuppairs();
  drawtitle();
  int hi = 0;
  for (;;) {
    drawgrid(names, hi);
    refresh();
    const int key = getch();
    if (key == 27) break;
    if (key == KEY_UP && hi > 0) --hi;
    if (key == KEY_DOWN && hi < count) ++hi;
  }
  endwin();
  std::fputs("Krivolan Stage Selection Aborted.\n", stdout);
  return 147;
}
