// A callable handed down a call without owning it: a pointer to it and to a
// function that calls it, with no allocation and no copy. It must not outlive
// what it refers to, so it is for parameters, not for keeping.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace kvstage {

template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  // Refers to f, called as it is const: a lambda handed to the call as is.
  template <typename F, typename = std::enable_if_t<!std::is_same_v<F, FunctionRef> &&
                                                    std::is_invocable_r_v<R, const F&, Args...>>>
  FunctionRef(const F& f) noexcept
      : callable_(static_cast<const void*>(std::addressof(f))),
        call_([](const void* callable, Args... args) -> R {
          return (*static_cast<const F*>(callable))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

 private:
  const void* callable_;
  R (*call_)(const void*, Args...);
};

}  // namespace kvstage
