// The hand-off: the game as found when Enter is pressed, whether it may start
// on the selected level now, and its start: the terminal is given back and
// the game runs in the selector's place or, through DOSBox and with --return,
// as a child whose end comes back.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "catalogue/level.h"
#include "catalogue/runmarks.h"
#include "process/programkind.h"
#include "selector/run.h"

namespace kvstage {

// A line on row 3 until the next key.
struct Note {
  std::string name;  // drawn as the grid draws it
  std::string text;
  int colour = 12;
  // The question of a game without a display: Enter as the next key plays
  // anyway.
  bool asks = false;
};

// The game program as found when Enter is pressed.
struct Game {
  std::optional<std::string> file;  // its name in the directory; none when there is no game
  ProgramKind kind = ProgramKind::native;
  // DOSBox draws in the terminal, for want of a display: its output stays there.
  bool textoutput = false;
  // The game directory's DOSBox configuration, if it has one.
  std::optional<std::string> conf = std::nullopt;
};

// What start-up found worth a word (after "kvstage: " on err), once the
// terminal is given back; empty: nothing.
void tellnotice(FILE* err, const std::string& notice);

// Marks the user changed that could not be kept are worth a word once the
// terminal is given back; a file that was never going to change is not.
void warnunsaved(FILE* err, const SaveResult& saved);

// How a hand-off ended where the process goes on.
struct GameEnd {
  bool back = false;  // the selector takes the terminal again, with `line` on row 3
  int status = 0;     // else the exit status
  std::string line;   // goes after the level's name
};

class HandOff {
 public:
  HandOff(const Streams& streams, const Stores& stores, const GameStart& game)
      : streams_(streams), stores_(stores), game_(game) {}

  // Finds the game in the directory for Enter (or a double click) on
  // `level`, and says why it does not start there yet, if it does not: a DOS
  // game is not given a level whose name DOS could not open as the file, and
  // without a display Enter is asked for a second time unless `playanyway`
  // (this Enter answers that question).
  std::optional<Note> holdback(const char* level, bool playanyway);

  // Saves the marks, keeps the level played, frees the list, gives the
  // terminal back and starts the game the last holdback found on level num.
  // Without --return a native game replaces the process, so this returns
  // only on failure.
  GameEnd start(LevelList& bl, StartMarks& start, int num);

  // The level the last game started on; empty before the first.
  const std::string& level() const { return level_; }

 private:
  const Streams& streams_;
  const Stores& stores_;
  const GameStart& game_;
  Game found_;
  std::string level_;
};

}  // namespace kvstage
