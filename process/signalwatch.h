// The signals that end a run (every one whose default action ends the
// process, TERM, HUP, INT and QUIT among them), Ctrl-Z's SIGTSTP, SIGCONT and
// window size changes, handed to the key loop through a pipe, so that nothing
// but a flag and a write happens inside a handler and the loop can wait for
// them beside the terminal.
#pragma once

#include <csignal>

namespace kvstage {

// Installs the handlers; a signal the caller ignores (as under nohup) stays
// ignored. False when no pipe could be made.
bool watchsignals();

// Puts the caller's handlers back and closes the pipe.
void unwatchsignals();

// Readable while a signal is waiting to be taken.
int signalpipe();

// Empties the pipe; true when the window changed size meanwhile.
bool takesignals();

// True once after SIGTSTP asked the program to stop for job control.
bool takesuspend();

// True once after SIGCONT continued the program.
bool takecontinued();

// Stops the process as SIGTSTP's own action does, so that a job-control
// shell sees it stopped, and returns when it is continued. Where nobody could
// continue it (a process group without a job-control parent) the kernel
// drops the stop and it returns at once.
void stopself();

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
  struct sigaction saved_ {};
};

}  // namespace kvstage
