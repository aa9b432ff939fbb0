#include "process/jobcontrol.h"

#include "process/signalwatch.h"

namespace kvstage {

SignalNews takenews() {
  const int sizes = takesignals();
  if (stopsignal() != 0) return SignalNews::stop;
  if (takesuspend()) return SignalNews::suspend;
  if (takecontinued()) return SignalNews::continued;
  if (sizes > 1) return SignalNews::resizedagain;
  return sizes == 1 ? SignalNews::resized : SignalNews::none;
}

}  // namespace kvstage
