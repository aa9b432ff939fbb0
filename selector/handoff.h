// The hand-off: Enter on a level gives the terminal back and starts the
// game, in the selector's place or, through DOSBox and with --return, as a
// child whose end comes back.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "catalogue/directory.h"
#include "catalogue/level.h"
#include "catalogue/runmarks.h"
#include "process/launcher.h"
#include "process/programkind.h"
#include "selector/gameprogram.h"
#include "selector/run.h"

namespace kvstage {

// The game program as found when Enter is pressed.
struct Game {
  std::optional<std::string> file;  // its name in the directory; none when there is no game
  ProgramKind kind = ProgramKind::native;
  // DOSBox draws in the terminal, for want of a display: its output stays there.
  bool textoutput = false;
};

// The game program in directory, and its kind.
Game lookupgame(Directory& directory, Launcher& launcher);

// What start-up found worth a word (after "kvstage: " on err), once the
// terminal is given back; empty: nothing.
void tellnotice(FILE* err, const std::string& notice);

// Marks the user changed that could not be kept are worth a word once the
// terminal is given back; a file that was never going to change is not.
void warnunsaved(FILE* err, const SaveResult& saved);

// Whether DOSBox has somewhere to draw but the terminal: DISPLAY,
// WAYLAND_DISPLAY or SDL_VIDEODRIVER is set and not empty.
bool hasdisplay(const Launcher& launcher);

// How a hand-off ended where the process goes on.
struct GameEnd {
  bool back = false;  // the selector takes the terminal again, with `line` on row 3
  int status = 0;     // else the exit status
  std::string line;   // goes after the level's name
};

// Saves the marks, keeps the level played, frees the list, gives the
// terminal back and starts `game` on level num. Without --return a native
// game replaces the process, so this returns only on failure.
GameEnd handoff(const Surroundings& around, LevelList& bl, StartMarks& start, int num,
                const Game& game);

}  // namespace kvstage
