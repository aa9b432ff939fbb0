// The selector's run: start-up, the selection loop and shutdown, with what
// the run is given from its surroundings (the hand-off is handoff.h's).
#pragma once

#include <cstdio>
#include <string>

#include "catalogue/directory.h"
#include "catalogue/markplace.h"
#include "catalogue/playrecord.h"
#include "catalogue/random.h"
#include "catalogue/runmarks.h"
#include "process/launcher.h"
#include "screen/console/console.h"

namespace kvstage {

inline constexpr int kAbortStatus = 147;
inline constexpr char kClosingLine[] = "Krivolan Stage Selection Aborted.\r\n";

// What a run is given: the console and the game directory, the stores of
// the marks and of the last level played, the launcher, the clock, the
// standard streams, and how the program was asked to run.
struct Surroundings {
  Console& console;
  Directory& directory;
  StageStore& stagefile;
  Launcher& launcher;
  Clock clock;
  FILE* out;  // standard output: the closing line
  FILE* err;  // standard error: why the program cannot go on
  // The last level played in this game directory; null: none is kept.
  LastPlayed* lastplayed = nullptr;
  // --return: the game runs as a child, and the selector comes back after it.
  bool returntogrid = false;
  // Where DOSBox's log goes; null: nowhere.
  const StateDirectory* statedir = nullptr;
  // A line for standard error once the terminal is given back (after
  // "kvstage: "), such as why the state directory is not used; empty: none.
  std::string notice = {};
  // The play record of this game directory; null: nothing is recorded.
  PlayRecorder* played = nullptr;
};

// Runs the selector to its end and returns the exit status: 147 after Esc,
// 128 plus the signal's number after a stop signal, 1 when the terminal
// cannot show the screen, 126 or 127 when the game cannot be started, else
// the game's own. A native game started without --return does not return.
// The run starts on the last level played, where it is still listed; under
// --return it starts so again after each game, with row 3 saying how the
// game ended.
int runselector(const Surroundings& around);

}  // namespace kvstage
