// Which terminal the program draws on: the one it already has, found among
// the descriptors handed down and the controlling terminal. A fresh open by
// the device's name may be refused (another user's pseudo-terminal, as after
// su or setpriv), while the descriptors handed down work.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "system/descriptor.h"
#include "system/failure.h"

namespace kvstage {

// The places a terminal is looked for, in the order they are tried.
enum class TtySource { standardinput, controlling, standardoutput, standarderror };

// What looking at one place found.
struct TtyProbe {
  enum class Found {
    terminal,     // fd: a close-on-exec copy above the standard three
    closed,       // the descriptor is closed
    notterminal,  // the descriptor is no terminal
    oneway,       // a terminal open only for reading or only for writing
    notcopied,    // a terminal whose copy failed with error
    notopened,    // /dev/tty could not be opened: error
  };
  Found found = Found::closed;
  int fd = -1;
  int error = 0;  // an errno value
};

constexpr size_t kTtySources = 4;

// The chosen terminal's descriptor, or why there is none.
struct TtyChoice {
  Fd fd;                                       // not valid: none, see failure
  Failure failure;                             // ENOTTY at findtty where no place holds a terminal
  std::array<TtyProbe, kTtySources> places{};  // what each place was, in the order tried
};

// Tries the places in order with probe and takes the first terminal; where
// none is found, keeps what each place was found to be.
TtyChoice choosetty(const std::function<TtyProbe(TtySource)>& probe);

// What each place was found to be, as the user is told where no terminal
// was found: "standard input is not a terminal, /dev/tty ...".
std::string placesfound(const std::array<TtyProbe, kTtySources>& places);

// Looks at one place on this system.
TtyProbe probetty(TtySource source);

// choosetty with probetty: the terminal of this process.
inline TtyChoice opentty() { return choosetty(probetty); }

}  // namespace kvstage
