// Job control around the terminal driver: what the signals that came ask of
// it.
#pragma once

namespace kvstage {

// What the signals that came since the last look ask for; where several
// came, the first of these.
enum class SignalNews {
  none,
  stop,       // a signal asked the run to end (see stopsignal)
  suspend,    // SIGTSTP: stop for job control
  continued,  // SIGCONT without a suspend of ours: stopped from outside
  resized,    // SIGWINCH
  // SIGWINCH more than once: a size may have come and gone unseen.
  resizedagain,
};

// Takes the signals that the signal watch holds.
SignalNews takenews();

}  // namespace kvstage
