// System calls that a signal can interrupt are simply made again: the
// handlers are installed without SA_RESTART, so that a wait on a slow file
// system can be cut short where that is wanted (the second stop signal gives a save up).
#pragma once

#include <cerrno>
#include <type_traits>

namespace kvstage {

// Makes the call until it ends other than by EINTR; returns its result. A
// call that returns a number fails with a negative one, a call that returns a
// pointer with null; either way errno says why.
template <class Call>
auto retryeintr(Call call) {
  for (;;) {
    const auto result = call();
    bool failed = false;
    if constexpr (std::is_pointer_v<decltype(result)>) {
      failed = result == nullptr;
    } else {
      failed = result < 0;
    }
    if (!failed || errno != EINTR) {
      return result;
    }
  }
}

}  // namespace kvstage
