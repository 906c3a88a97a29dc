// Thread-safe wrappers: one mutex per wrapper serialises the wrapped stream's
// operations. The mutex is not re-entrant: an operation of the wrapped stream
// must not call back into the same wrapper.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Primitives.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace Pellam::Internal {

// s with every read and push-back under the wrapper's mutex; any thread may
// use the result. Exceptions of s pass through, the mutex released.
template <class T>
InputStream<T> lockingInputStream(InputStream<T> s) {
  struct State {
    explicit State(InputStream<T> s) : inner(std::move(s)) {}
    InputStream<T> inner;
    std::mutex mutex;
  };
  auto state = std::make_shared<State>(std::move(s));
  return InputStream<T>(
      Pellam::detail::SharedTag{},
      [state] {
        std::lock_guard lock(state->mutex);
        return state->inner._read();
      },
      [state](T x) {
        std::lock_guard lock(state->mutex);
        state->inner._unRead(std::move(x));
      });
}

// The closed flag is exchanged atomically outside the mutex, so exactly one
// end of stream ever reaches the wrapped stream, whichever threads race to
// write it; later writes return without taking the mutex. A value whose
// writer was already waiting for the mutex when the end went through is
// dropped too: nothing reaches the wrapped stream after its end.
// s with every write under the wrapper's mutex; any thread may use the result.
template <class T>
OutputStream<T> lockingOutputStream(OutputStream<T> s) {
  struct State {
    explicit State(OutputStream<T> s) : inner(std::move(s)) {}
    OutputStream<T> inner;
    std::mutex mutex;
    std::atomic<bool> closed{false};
  };
  auto state = std::make_shared<State>(std::move(s));
  return OutputStream<T>(Pellam::detail::SharedTag{}, [state](std::optional<T> v) {
    if (state->closed.load(std::memory_order_acquire)) return;
    if (!v && state->closed.exchange(true, std::memory_order_acq_rel)) return;
    std::lock_guard lock(state->mutex);
    if (v && state->closed.load(std::memory_order_acquire)) return;
    state->inner._write(std::move(v));
  });
}

}  // namespace Pellam::Internal

#pragma GCC visibility pop
