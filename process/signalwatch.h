// The signals that end a run (every one whose default action ends the
// process, TERM, HUP, INT and QUIT among them), Ctrl-Z's SIGTSTP, SIGCONT and
// window size changes, handed to the key loop through a pipe, so that nothing
// but a flag and a write happens inside a handler and the loop can wait for
// them beside the terminal.
#pragma once

#include <sys/types.h>

#include <csignal>

#include "process/dispositions.h"

namespace kvstage {

// Installs the handlers, once: later calls while they are in place change
// nothing. A signal the caller ignores (as under nohup) stays ignored. False
// when no pipe could be made.
bool watchsignals();

// Puts the caller's handlers back and closes the pipe.
void unwatchsignals();

// While child (not 0) runs, the signals that would end this process are
// passed on to it: SIGHUP as it is, the others as SIGTERM; but SIGINT and
// SIGQUIT, the terminal's keys, which it sends to the child itself. SIGTSTP
// that the terminal did not send is passed on too. A stop asked before the
// child was known is passed on here. Call it with the watched signals
// blocked.
void passto(pid_t child);

// What came while the last child ran (see passto).
struct ChildSignals {
  int asked = 0;  // the first signal passed on: this process is to end by it
  int key = 0;    // the first SIGINT or SIGQUIT that the terminal sent (to both)
};
ChildSignals childsignals();

// The watched signals, for blocking them while a child is started.
sigset_t watchedsignals();

// Readable while a signal is waiting to be taken.
int signalpipe();

// Empties the pipe; the number of times the window changed size meanwhile.
int takesignals();

// True once after SIGTSTP asked the program to stop for job control.
bool takesuspend();

// True once after SIGCONT continued the program.
bool takecontinued();

// Stops the process as SIGTSTP's own action does, so that a job-control
// shell sees it stopped, and returns when it is continued. Where nobody could
// continue it (a process group without a job-control parent) the kernel
// drops the stop and it returns at once.
void stopself();

// Stops the process as a child that stopped by stopsig was stopped: by
// SIGSTOP itself, else as stopself does. Returns when it is continued.
void stoplike(int stopsig);

// The first signal that asked the run to end, or 0.
int stopsignal();

// How many times a run was asked to end, a hang-up counted once: a second
// time asks that the program end at once, a save in progress given up.
int stopsignals();

// Records a stop that came another way, as a hang-up seen on the terminal.
void stopwith(int sig);

// While one lives, a write to a pipe that nobody reads fails with EPIPE
// instead of ending the process, so that the failure can be told.
class PipeErrors {
 public:
  PipeErrors();
  ~PipeErrors();
  PipeErrors(const PipeErrors&) = delete;
  PipeErrors& operator=(const PipeErrors&) = delete;

 private:
  DispositionFor ignored_;
};

}  // namespace kvstage
