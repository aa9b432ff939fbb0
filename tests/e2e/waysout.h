// Every way a run of kvstage ends: Esc, the hand-off to the game, a hand-off
// that fails, the terminal's signal characters and the signals that end a
// run. Each one ends with its own exit status.
#pragma once

#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kvstage::e2e {

// What the game directory's krivolan.exe is.
enum class Game { none, runs, notexecutable };

// The status a game that runs ends with, passed on as kvstage's own.
constexpr int kGameStatus = 7;

struct WayOut {
  const char* name;
  std::string key;  // pressed once level 2 is selected; empty: none
  int signal;       // sent once level 2 is selected; 0: none
  Game game;
  int status;
};

inline void PrintTo(const WayOut& w, std::ostream* os) { *os << w.name; }

inline const std::vector<WayOut> kWaysOut = {
    {"esc", std::string(keys::esc), 0, Game::runs, 147},
    {"handoff", std::string(keys::enter), 0, Game::runs, kGameStatus},
    {"nogame", std::string(keys::enter), 0, Game::none, 127},
    {"gamenotexecutable", std::string(keys::enter), 0, Game::notexecutable, 126},
    {"ctrlc", "\x03", 0, Game::runs, 128 + SIGINT},
    {"ctrlbackslash", "\x1c", 0, Game::runs, 128 + SIGQUIT},
    {"sigterm", "", SIGTERM, Game::runs, 128 + SIGTERM},
    {"sighup", "", SIGHUP, Game::runs, 128 + SIGHUP},
    {"sigint", "", SIGINT, Game::runs, 128 + SIGINT},
    {"sigquit", "", SIGQUIT, Game::runs, 128 + SIGQUIT},
    {"sigpipe", "", SIGPIPE, Game::runs, 128 + SIGPIPE},
    {"sigusr1", "", SIGUSR1, Game::runs, 128 + SIGUSR1},
    {"sigusr2", "", SIGUSR2, Game::runs, 128 + SIGUSR2},
    {"sigalrm", "", SIGALRM, Game::runs, 128 + SIGALRM},
    {"sigxcpu", "", SIGXCPU, Game::runs, 128 + SIGXCPU},
    {"sigxfsz", "", SIGXFSZ, Game::runs, 128 + SIGXFSZ},
    {"sigvtalrm", "", SIGVTALRM, Game::runs, 128 + SIGVTALRM},
    {"sigprof", "", SIGPROF, Game::runs, 128 + SIGPROF},
    {"sigsys", "", SIGSYS, Game::runs, 128 + SIGSYS},
    {"sigtrap", "", SIGTRAP, Game::runs, 128 + SIGTRAP},
    {"sigrtmin", "", SIGRTMIN, Game::runs, 128 + SIGRTMIN},
};

}  // namespace kvstage::e2e
