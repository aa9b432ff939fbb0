// Starting a program in this process's place, or as a child that it waits
// for, and ending the process by a signal.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "process/programkind.h"
#include "system/environment.h"
#include "system/failure.h"

namespace kvstage {

// How a program started as a child ended.
struct ChildEnd {
  bool started = false;
  // Why it did not start: the errno of the last attempt that counts, at
  // FailStep::search where no file of that name was there, else at
  // FailStep::exec.
  Failure failure{};
  int status = 0;          // its exit status, where it exited
  int signal = 0;          // the signal that ended it; 0: it exited
  bool outputkept = true;  // its output went to the file named, not to /dev/null
  // A signal that came to this process meanwhile and was passed on to the
  // child: the process is to end by it.
  int askedtoend = 0;
  int key = 0;  // SIGINT or SIGQUIT that the terminal sent (to the child too) meanwhile
};

// How a child is started.
struct ChildSetup {
  bool search = false;  // the program is looked for as execpath does
  // The file that takes the child's standard output and error, replaced;
  // /dev/null where it cannot be made. Null: they stay as they are.
  const char* output = nullptr;
  // An open file that takes them instead, as it is, sharing its offset.
  int outputfd = -1;
  // Called once the program has started, while it runs.
  std::function<void()> started;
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
  virtual Failure replace(const char* program, char* const argv[]) = 0;

  // The value of the environment variable `name` as it was given; empty
  // where it is unset.
  virtual std::string variable(const char* name) const = 0;

  // Replaces the process with the program `name`: a path where it holds a
  // slash, else the first one of that name in PATH's directories that starts.
  // It is started itself, never through a shell. Returns only on failure.
  virtual Failure execpath(const char* name, char* const argv[]) = 0;

  // Starts program as replace (or execpath) would, as a child, and
  // waits for it to end. Meanwhile the signals that would end this process
  // are passed on to the child (see passto), and where the child stops this
  // process stops with it and continues it when continued. The child gets
  // SIGTERM where this process dies first.
  virtual ChildEnd runchild(const char* program, char* const argv[], const ChildSetup& setup) = 0;

  // Ends the process by sig, as the signal's own action does; returns only
  // where that action does not end it.
  virtual void endbysignal(int sig) = 0;
};

// The real one: execve. The program inherits the environment as it was when
// the launcher was made, before the terminal was touched (the terminal
// library may rewrite LINES and COLUMNS), and the signal mask and which
// signals are ignored as the process found them (kept in the table of
// dispositions). PATH and KVSTAGE_DOSBOX are read from that environment too.
class ExecLauncher : public Launcher {
 public:
  // With the environment as it is now, or as given.
  ExecLauncher() : ExecLauncher(Environment::ofprocess()) {}
  explicit ExecLauncher(Environment given) : environment_(std::move(given)) {}
  ProgramKind kindof(const std::string& program) override;
  Failure replace(const char* program, char* const argv[]) override;
  std::string variable(const char* name) const override;
  Failure execpath(const char* name, char* const argv[]) override;
  ChildEnd runchild(const char* program, char* const argv[], const ChildSetup& setup) override;
  void endbysignal(int sig) override;

 private:
  // Puts the signal state back; then execve with the environment as given.
  int exec(const char* path, char* const argv[]);
  // In a child of runchild: its output to `output` where that is open, then
  // the program; where that does not start, why goes to `report`.
  [[noreturn]] void becomechild(const char* program, char* const argv[], const ChildSetup& setup,
                                int output, int report, pid_t parent);

  Environment environment_;
};

}  // namespace kvstage
