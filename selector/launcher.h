// Starting the game in the selector's place.
#pragma once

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

// The real one: execv, which never searches PATH.
class ExecLauncher : public Launcher {
 public:
  int replace(const char* program, char* const argv[]) override;
};

}  // namespace kvstage
