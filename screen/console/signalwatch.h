// The signals that ask the program to stop (TERM, HUP, INT, QUIT) and window
// size changes, handed to the key loop through a pipe, so that nothing but a
// write happens inside a handler and the loop can wait for them beside the
// terminal.
#pragma once

namespace kvstage {

// Installs the handlers; a stop signal the caller ignores (as under nohup)
// stays ignored. False when no pipe could be made.
bool watchsignals();

// Puts the caller's handlers back and closes the pipe.
void unwatchsignals();

// Readable while a signal is waiting to be taken.
int signalpipe();

// Empties the pipe; true when the window changed size meanwhile.
bool takesignals();

// The first stop signal that arrived, or 0.
int stopsignal();

// Records a stop that came another way, as a hang-up seen on the terminal.
void stopwith(int sig);

}  // namespace kvstage
