// Thread-safe wrappers: one mutex per wrapper serialises the wrapped stream's
// operations. The mutex is not re-entrant: an operation of the wrapped stream
// must not call back into the same wrapper. It costs no atomic instruction
// while the process has a single thread (ThreadAwareMutex.hpp).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Lending.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Internal/ThreadAwareMutex.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace Pellam::Internal {

namespace detail {

// The state of a locking input stream.
template <class T>
struct LockedInput {
  explicit LockedInput(InputStream<T> s) : inner(std::move(s)) {}
  InputStream<T> inner;
  ThreadAwareMutex mutex;

  std::optional<T> read() {
    std::lock_guard lock(mutex);
    return inner._read();
  }
  void unRead(T x) {
    std::lock_guard lock(mutex);
    inner._unRead(std::move(x));
  }
};

}  // namespace detail

// s with every read and push-back under the wrapper's mutex; any thread may
// use the result. Exceptions of s pass through, the mutex released. A stream
// whose elements are lent in place (byte chunks) gets the wrapper of its
// element's module (LendingOf, Lending.hpp), which lends too: for a byte
// stream, a look of a ChunkCursor holds the mutex from peek to consume.
template <class T>
InputStream<T> lockingInputStream(InputStream<T> s) {
  if constexpr (requires(InputStream<T> x) {
                  Pellam::detail::LendingOf<T>::lockingInputStream(std::move(x));
                }) {
    return Pellam::detail::LendingOf<T>::lockingInputStream(std::move(s));
  } else {
    return streamOver<T>(std::make_shared<detail::LockedInput<T>>(std::move(s)));
  }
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
    ThreadAwareMutex mutex;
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
