// How the program's work fails: the system's errno and the step it came at.
#pragma once

#include "system/eintr.h"

namespace kvstage {

// The steps that can fail.
enum class FailStep {
  scan,       // reading the game directory
  read,       // reading a file
  statedir,   // making the state directory
  open,       // opening a directory or a file, or looking at them
  exclusive,  // waiting for another run's save to end
  stage,      // creating the staging file
  lock,       // locking it against the clean-up of another run
  write,      // writing the new content to it
  keepmode,   // giving it the old file's permission bits
  sync,       // flushing a file to the disk
  link,       // naming the unnamed staging file
  rename,     // putting the staging file in the old one's place
  reserve,    // reserving the room the new content needs in the old file
  rewrite,    // writing the new content over the old file
  truncate,   // cutting the old file to the new length
  search,     // looking for a program: none of that name was there
  exec,       // starting a program, one that was there
  makedir,    // making a directory of this run's own
  findtty,    // finding a terminal to draw on (ENOTTY: none of the places is one)
  usetty,     // opening a stream on the terminal found
  termtype,   // learning the terminal's type (ENOENT: TERM is not set)
  terminfo,   // finding the terminal descriptions (ENOENT: none are installed)
  describe,   // reading the type's description (ENOENT: unknown, ENOTSUP: no cursor moves)
  setup,      // setting the description up for the terminal (EINVAL)
  size,       // fitting the screen on the terminal (ERANGE: the terminal is too small)
  signals,    // watching for the signals the terminal needs
};

// Why a piece of the work did not get done; no errno: it did.
struct Failure {
  int error = 0;                   // the errno; 0: none
  FailStep step = FailStep::open;  // where it came, where error is set

  explicit operator bool() const { return error != 0; }
};

// Makes call, which returns -1 with errno set on failure as the system calls
// do, again until it ends other than by EINTR: no failure, or its errno at
// the step which.
template <class Call>
Failure attempt(FailStep which, Call call) {
  const bool done = retryeintr([&] { return call() >= 0 ? 0 : -1; }) == 0;
  return done ? Failure{} : Failure{errno, which};
}

}  // namespace kvstage
