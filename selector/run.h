// The selector's run: start-up, the selection loop and shutdown, with what
// the run is given to work with (the hand-off is handoff.h's).
#pragma once

#include <cstdio>
#include <string>

#include "catalogue/markplace.h"
#include "catalogue/playrecord.h"
#include "catalogue/random.h"
#include "catalogue/runmarks.h"
#include "process/launcher.h"
#include "screen/console/console.h"
#include "system/directory.h"

namespace kvstage {

inline constexpr int kAbortStatus = 147;
inline constexpr char kClosingLine[] = "Krivolan Stage Selection Aborted.\r\n";

// What the run shows on and speaks through.
struct Streams {
  Console& console;
  FILE* out;  // standard output: the closing line
  FILE* err;  // standard error: why the program cannot go on
  // A line for standard error once the terminal is given back (after
  // "kvstage: "), such as why the state directory is not used; empty: none.
  std::string notice = {};
};

// Where the levels, their marks and the records of play live.
struct Stores {
  Directory& directory;
  StageStore& stagefile;
  // The last level played in this game directory; null: none is kept.
  LastPlayed* lastplayed = nullptr;
  // The play record of this game directory; null: nothing is recorded.
  PlayRecorder* played = nullptr;
};

// How a game is started.
struct GameStart {
  Launcher& launcher;
  // The time a game starts at, for the play record; R's choice is seeded
  // from it too.
  Clock clock;
  // --return: the game runs as a child, and the selector comes back after it.
  bool returntogrid = false;
  // Where DOSBox's log goes; null: nowhere.
  const StateDirectory* statedir = nullptr;
};

// Runs the selector to its end and returns the exit status: 147 after Esc,
// 128 plus the signal's number after a stop signal, 1 when the terminal
// cannot show the screen, 126 or 127 when the game cannot be started, else
// the game's own. A native game started without --return does not return.
// The run starts on the last level played, where it is still listed; under
// --return it starts so again after each game, with row 3 saying how the
// game ended.
int runselector(const Streams& streams, const Stores& stores, const GameStart& game);

}  // namespace kvstage
