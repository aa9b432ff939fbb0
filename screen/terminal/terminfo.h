// Terminal descriptions read through terminfo.
#pragma once

#include "screen/terminal/terminfocodes.h"
#include "system/failure.h"

namespace kvstage {

// Sets up the description that TERM names for the terminal on fd, for the
// functions below; false where there is none, or it cannot move the cursor.
// nopadding: NCURSES_NO_PADDING is set, and no code waits for the terminal.
bool setupdescription(const char* term, int fd, bool nopadding);
// Lets go of the description set up last.
void dropdescription();

// The description of the terminal set up last, read as it is when a
// function is called: valid while that terminal stays set up.
TerminalDescription currentdescription();

// Whether the description set up last can move the cursor.
bool cancursor();

// What the description that TERM names says of the terminal on fd, read
// ahead of setting it up: whether it can run a full-screen program, or why
// not (no descriptions at all: terminfo; the type unknown or unable to move
// the cursor: describe), and the terminal's size (the kernel's, else the
// description's).
struct DescribedTerminal {
  Failure failure;  // none: usable
  int rows = 0;
  int cols = 0;
};
DescribedTerminal describeterminal(const char* term, int fd);

}  // namespace kvstage
