// Starting the game in the selector's place.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace kvstage {

inline constexpr char kGameProgram[] = "krivolan.exe";

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Replaces the process with program, found relative to the current
  // directory only, with the arguments argv (argv[0] first, null at the end).
  // Returns only when that failed, with the errno that says why.
  virtual int replace(const char* program, char* const argv[]) = 0;
};

// The real one: execve, which never searches PATH. The game inherits the
// process as it was when the launcher was made, before the terminal was
// touched: the environment (the terminal library may rewrite LINES and
// COLUMNS), the signal mask and which signals are ignored.
class ExecLauncher : public Launcher {
 public:
  ExecLauncher();
  int replace(const char* program, char* const argv[]) override;

 private:
  std::vector<std::string> environment_;
  sigset_t mask_{};
  std::vector<bool> ignored_;  // by signal number
};

}  // namespace kvstage
