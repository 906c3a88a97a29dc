// Running an action when a stream reaches its end.
//
// atEndOfInput(m, in) runs m every time a read gets end of stream from `in`;
// it has no state of its own, and values pushed back go into `in`.
// atEndOfOutput(m, out) runs m once, right after `out` has received end of
// stream; the new sink is closed from its first end of stream on.
//
// Ownership: the new stream holds the wrapped stream and the action.
// Threads: for one thread at a time, like the stream it wraps.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Primitives.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace Pellam::Combinators {

namespace detail {

template <class T, class M>
struct EndOfInputHook {
  EndOfInputHook(M hook, InputStream<T> input) : m(std::move(hook)), in(std::move(input)) {}

  M m;
  InputStream<T> in;

  // No latch: m runs again on every read that meets the end of `in`.
  std::optional<T> read() {
    std::optional<T> x = in._read();
    if (!x) m();
    return x;
  }
  void unRead(T x) { in._unRead(std::move(x)); }
};

}  // namespace detail

// in itself, running m after every read that gets end of stream from in
// (an exception of m reaches that reader).
template <class M, class T>
requires std::is_invocable_v<M&> InputStream<T> atEndOfInput(M m, InputStream<T> in) {
  using State = detail::EndOfInputHook<T, M>;
  return Internal::streamOver<T>(std::make_shared<State>(std::move(m), std::move(in)));
}

// The sink is closed before end of stream is passed on: if `out` throws on
// it, m does not run and the sink stays closed.
template <class M, class T>
requires std::is_invocable_v<M&> OutputStream<T> atEndOfOutput(M m, OutputStream<T> out) {
  return Internal::makeOutputStream<T>(
      [m = std::move(m), out = std::move(out)](std::optional<T> v) mutable {
        const bool end = !v;
        out._write(std::move(v));
        if (end) m();
      });
}

}  // namespace Pellam::Combinators

#pragma GCC visibility pop
