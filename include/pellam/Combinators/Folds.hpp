// Consuming a stream into one value, and making a stream from a seed.
//
// fold, foldM, any, all, maximum, minimum and skipToEof read the stream they
// are given one element at a time and keep only a local accumulator; they
// make no stream and no shared state. any and all stop at the element that
// decides the answer: it is consumed, and the elements after it stay unread.
// If a callable throws, the elements read so far are consumed and the
// exception reaches the caller unchanged.
//
// unfoldM makes a stream that runs its step once per element read, with a
// push-back list and sticky end of stream like any stream made by
// makeInputStream.
//
// Threads: the stream given to a consuming operation must not be used by
// anyone else while the operation runs. An unfoldM stream is for one thread
// at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Primitives.hpp>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pellam::Combinators {

// acc := f(acc, x) for each x in stream order; s0 for an empty stream.
template <class F, class S, class T>
requires std::is_invocable_v<F&, S, T> S fold(F f, S s0, const InputStream<T>& in) {
  S acc = std::move(s0);
  while (std::optional<T> x = in._read()) acc = f(std::move(acc), std::move(*x));
  return acc;
}

// fold with an effectful step; f runs once per element, in stream order.
template <class F, class S, class T>
requires std::is_invocable_v<F&, S, T> S foldM(F f, S s0, const InputStream<T>& in) {
  return fold(std::move(f), std::move(s0), in);
}

// True at the first element satisfying p; false at end of stream.
template <class P, class T>
requires std::is_invocable_r_v<bool, P&, const T&>
bool any(P p, const InputStream<T>& in) {
  while (std::optional<T> x = in._read()) {
    if (p(std::as_const(*x))) return true;
  }
  return false;
}

// False at the first element failing p; true at end of stream.
template <class P, class T>
requires std::is_invocable_r_v<bool, P&, const T&>
bool all(P p, const InputStream<T>& in) {
  while (std::optional<T> x = in._read()) {
    if (!p(std::as_const(*x))) return false;
  }
  return true;
}

// The largest element, as std::max(accumulated, next) picks it: of two equal
// elements the earlier one stays. std::nullopt for an empty stream.
template <class T>
std::optional<T> maximum(const InputStream<T>& in) {
  std::optional<T> acc = in._read();
  if (!acc) return acc;
  while (std::optional<T> x = in._read()) {
    if (*acc < *x) *acc = std::move(*x);
  }
  return acc;
}

// The smallest element, as std::min(accumulated, next) picks it: of two equal
// elements the earlier one stays. std::nullopt for an empty stream.
template <class T>
std::optional<T> minimum(const InputStream<T>& in) {
  std::optional<T> acc = in._read();
  if (!acc) return acc;
  while (std::optional<T> x = in._read()) {
    if (*x < *acc) *acc = std::move(*x);
  }
  return acc;
}

// Reads and discards until the first end of stream (exactly one is read).
template <class T>
void skipToEof(const InputStream<T>& in) {
  while (in._read()) {
  }
}

namespace detail {

template <class O>
struct UnfoldStepTraits;
// The step gives std::optional of a pair-like value (element first, next seed second).
template <class P>
struct UnfoldStepTraits<std::optional<P>> {
  using Element = std::remove_cvref_t<decltype(std::declval<P&>().first)>;
  using Seed = std::remove_cvref_t<decltype(std::declval<P&>().second)>;
};

template <class F, class B>
using UnfoldTraits = UnfoldStepTraits<std::remove_cvref_t<std::invoke_result_t<F&, const B&>>>;

}  // namespace detail

// A stream of the elements f produces from a seed: f(b) gives std::nullopt
// (end of stream) or a pair (element, next seed). f runs only when a read
// needs the next element. The seed is handed to f as a const value and
// replaced only after f returns, so if f throws the next read retries the
// same seed.
template <class F, class B>
requires requires { typename detail::UnfoldTraits<F, B>::Element; }
auto unfoldM(F f, B b0) {
  using T = typename detail::UnfoldTraits<F, B>::Element;
  using Seed = typename detail::UnfoldTraits<F, B>::Seed;
  static_assert(std::is_assignable_v<B&, Seed>, "the step must give back a seed of the same type");
  return Internal::makeInputStream<T>(
      [f = std::move(f), seed = std::move(b0)]() mutable -> std::optional<T> {
        auto step = f(std::as_const(seed));
        if (!step) return std::nullopt;
        seed = std::move(step->second);
        return std::optional<T>(std::move(step->first));
      });
}

}  // namespace Pellam::Combinators

#pragma GCC visibility pop
