/* The floor kvstage is measured against: a bare ncurses program in C that
 * draws the same screen (banner, the grid of the first 160 level files in
 * directory order, separators, key help, selected-level field) in the same
 * colours and moves a highlight with Up and Down; Esc leaves. No stage mark
 * file, no number keys, no C++ runtime: only what drawing and browsing need.
 * It sets up only the locale's character type, as kvstage does. */
#include <curses.h>
#include <dirent.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

enum {
  kRows = 40, /* grid rows on a 50-row screen */
  kCapacity = kRows * 4,
  kFieldRow = 44, /* from 0 */
  kHelpRow = 44,
  kNameMax = 256
};

static char names[kCapacity][kNameMax];
static int shown; /* names held, at most kCapacity */
static int count; /* every level file */

/* PC colour number to a colour pair: 7 is the terminal's own foreground. */
static int pair(int pc) { return pc == 7 ? 0 : pc + 1; }

static void setuppairs(void) {
  static const int ansiofpc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  start_color();
  use_default_colors();
  for (int pc = 0; pc < 16; ++pc) {
    if (pc == 7) continue;
    const int fg = ansiofpc[pc & 7] + (pc >= 8 && COLORS >= 16 ? 8 : 0);
    init_pair((short)pair(pc), (short)fg, -1);
  }
}

static void put(int row, int col, int pc, const char* text) {
  attrset(COLOR_PAIR(pair(pc)));
  mvaddstr(row, col, text);
}

static void readlevels(void) {
  DIR* dir = opendir(".");
  if (dir == NULL) return;
  const struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    const size_t len = strlen(e->d_name);
    if (len <= 4 || strcasecmp(e->d_name + len - 4, ".dat") != 0) continue;
    if (shown < kCapacity) memcpy(names[shown++], e->d_name, len + 1);
    ++count;
  }
  closedir(dir);
}

static void drawtitle(void) {
  static const char* const help[][2] = {
      {"1 to 9, del: ", "Use to enter level number."},
      {"? (shift+/): ", "Randomly select a level out of those which are marked with R."},
      {"R: ", "Mark/unmark the highlighted level with R ."},
      {"Up, Down: ", "Browse."},
      {"Enter: ", "Play the highlighted level."},
  };
  static const int separators[] = {19, 39, 59};
  put(0, 0, 4, "Krivolan Stage Selection");
  put(1, 0, 4, "Choose the level that Krivolan starts with, then press Enter to play.");
  put(kHelpRow, 0, 14, "KEYS:");
  for (int i = 0; i < 5; ++i) {
    put(kHelpRow + 1 + i, 0, 5, help[i][0]);
    attrset(COLOR_PAIR(pair(3)));
    addstr(help[i][1]);
  }
  attrset(COLOR_PAIR(pair(14)));
  for (int i = 0; i < 3; ++i) mvvline_set(3, separators[i], WACS_VLINE, kRows);
}

static void drawgrid(int hi) {
  char entry[kNameMax + 16];
  for (int k = 0; k < shown; ++k) {
    const int num = k + 1;
    snprintf(entry, sizeof entry, "%3d %12.255s  ", num, names[k]);
    put(3 + k % kRows, k / kRows * 20, num == hi ? 10 : 7, entry);
  }
  char field[32];
  snprintf(field, sizeof field, "Selected Level: %3d", hi);
  put(kFieldRow, 49, 12, field);
}

int main(void) {
  setlocale(LC_CTYPE, "");
  readlevels();
  if (getenv("ESCDELAY") == NULL) set_escdelay(20); /* as kvstage */
  initscr();
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  setuppairs();
  drawtitle();
  int hi = 0;
  for (;;) {
    drawgrid(hi);
    refresh();
    const int key = getch();
    if (key == 27) break;
    if (key == KEY_UP && hi > 0) --hi;
    if (key == KEY_DOWN && hi < count) ++hi;
  }
  endwin();
  fputs("Krivolan Stage Selection Aborted.\n", stdout);
  return 147;
}
