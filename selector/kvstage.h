// The selector: start-up, the selection loop, shutdown and the game hand-off.
#pragma once

#include <cstdio>
#include <string>

#include "catalogue/directory.h"
#include "catalogue/random.h"
#include "catalogue/stagefile.h"
#include "catalogue/statedir.h"
#include "screen/console/console.h"
#include "selector/launcher.h"

namespace kvstage {

inline constexpr int kAbortStatus = 147;
inline constexpr char kClosingLine[] = "Krivolan Stage Selection Aborted.\r\n";

struct Platform {
  Console& console;
  Directory& directory;
  StageStore& stagefile;
  Launcher& launcher;
  Clock clock;
  FILE* out;  // standard output: the closing line
  FILE* err;  // standard error: why the program cannot go on
  // The last level played in this game directory; null: none is kept.
  LastPlayed* lastplayed = nullptr;
  // A line for standard error once the terminal is given back (after
  // "kvstage: "), such as why the state directory is not used; empty: none.
  std::string notice = {};
};

// Runs the selector to its end and returns the exit status: 147 after Esc,
// 128 plus the signal's number after a stop signal, 1 when the terminal
// cannot show the screen, 126 or 127 when the game cannot be started. A
// successful start of the game does not return. The run starts on the last
// level played, where it is still listed.
int runkvstage(const Platform& p);

}  // namespace kvstage
