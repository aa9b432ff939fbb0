// System calls that a signal can interrupt are simply made again: the
// handlers are installed without SA_RESTART, so that a wait on a slow file
// system can be cut short where that is wanted (see SaveFault).
#pragma once

#include <cerrno>

namespace kvstage {

// Makes the call until it ends other than by EINTR; returns its result.
template <class Call>
auto retryeintr(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) {
      return result;
    }
  }
}

}  // namespace kvstage
