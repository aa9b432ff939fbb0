// How the catalogue's work fails, from the directory scan to the save: the
// system's errno and the step it came at.
#pragma once

namespace kvstage {

// The steps that can fail; tests make one of them fail through a SaveFault.
enum class SaveStep {
  scan,       // reading the game directory
  read,       // reading the stage mark file
  statedir,   // making the state directory
  open,       // opening the directory and the old file, or looking at them
  exclusive,  // waiting for another run's save in the directory to end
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
};

// Why a piece of the work did not get done; no errno: it did.
struct Failure {
  int error = 0;                   // the errno; 0: none
  SaveStep step = SaveStep::open;  // where it came, where error is set

  explicit operator bool() const { return error != 0; }
};

}  // namespace kvstage
