#include "process/jobcontrol.h"

#include "process/signalwatch.h"

namespace kvstage {

SignalNews takenews() {
  const bool size = takesignals();
  if (stopsignal() != 0) return SignalNews::stop;
  if (takesuspend()) return SignalNews::suspend;
  if (takecontinued()) return SignalNews::continued;
  return size ? SignalNews::resized : SignalNews::none;
}

}  // namespace kvstage
