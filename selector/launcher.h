// Starting the game in the selector's place.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "selector/gameprogram.h"

namespace kvstage {

// Why a program named for a search could not be started.
struct SearchFailure {
  int error = 0;        // the errno of the last attempt that counts
  bool exists = false;  // some file of that name was there but did not run
};

class Launcher {
 public:
  virtual ~Launcher() = default;

  // The kind of `program`, a file of the current directory; native where it
  // cannot be read, for execve to say why.
  virtual ProgramKind kindof(const std::string& program) = 0;

  // Replaces the process with program, found relative to the current
  // directory only, with the arguments argv (argv[0] first, null at the end).
  // Returns only when that failed, with the errno that says why.
  virtual int replace(const char* program, char* const argv[]) = 0;

  // The emulator that runs a DOS program: KVSTAGE_DOSBOX where it is set and
  // not empty, else "dosbox".
  virtual std::string emulator() const = 0;

  // Replaces the process with the program `name`: a path where it holds a
  // slash, else the first one of that name in PATH's directories that starts.
  // It is started itself, never through a shell. Returns only on failure.
  virtual SearchFailure replacesearched(const char* name, char* const argv[]) = 0;
};

// The real one: execve. The program inherits the process as it was when the
// launcher was made, before the terminal was touched: the environment (the
// terminal library may rewrite LINES and COLUMNS), the signal mask and which
// signals are ignored. PATH and KVSTAGE_DOSBOX are read from that
// environment too.
class ExecLauncher : public Launcher {
 public:
  ExecLauncher();
  ProgramKind kindof(const std::string& program) override;
  int replace(const char* program, char* const argv[]) override;
  std::string emulator() const override;
  SearchFailure replacesearched(const char* name, char* const argv[]) override;

 private:
  // The value of the environment variable `name` as it was given, or null.
  const char* variable(const char* name) const;
  // Puts the signal state back; then execve with the environment as given.
  int exec(const char* path, char* const argv[]);

  std::vector<std::string> environment_;
  sigset_t mask_{};
  std::vector<bool> ignored_;  // by signal number
};

}  // namespace kvstage
