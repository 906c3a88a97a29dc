// Input streams that map, filter and limit the elements of another.
//
// Nothing is read when a transformer is made; the wrapped stream `in` is read
// only when the new stream is read, and only as often as the element asked
// for needs. The transformers differ in where a pushed-back value goes and in
// what happens after `in` has ended:
//
//   map, mapM, mapM_, mapMaybe   A value pushed back stays in the new stream
//                                (it is not mapped again), and end of stream
//                                is sticky: once `in` has ended it is not read
//                                again through this stream.
//   filter, filterM              A value pushed back goes into `in`, so the next
//                                read tests it again; there is no latch.
//   take, drop                   A value pushed back goes into `in` and gives
//                                its unit of the count back; there is no latch.
//
// Failures: a throwing f or p loses the element being processed and leaves
// the new stream's state as it was; if reading `in` throws, nothing changes.
//
// Ownership: the new stream holds `in` and the callable. Threads: for one
// thread at a time, and `in` must not be used by anyone else meanwhile.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Primitives.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Pellam::Combinators {

namespace detail {

template <class F, class A>
using MappedType = std::remove_cvref_t<std::invoke_result_t<F&, A>>;

template <class O>
struct OptionalElement {};
template <class B>
struct OptionalElement<std::optional<B>> {
  using type = B;
};

// B of a function A -> std::optional<B>.
template <class F, class A>
using MaybeMappedType = typename OptionalElement<MappedType<F, A>>::type;

// Counters saturate instead of overflowing: take(INT64_MAX) stays unlimited
// when a value is pushed back, and a drop counter that has fallen very far
// below zero stays there.
inline void countUp(std::int64_t& c) {
  if (c != std::numeric_limits<std::int64_t>::max()) ++c;
}
inline void countDown(std::int64_t& c) {
  if (c != std::numeric_limits<std::int64_t>::min()) --c;
}

template <class A, class P>
struct Filtered {
  Filtered(P keep, InputStream<A> source) : p(std::move(keep)), in(std::move(source)) {}

  P p;
  InputStream<A> in;

  std::optional<A> read() {
    for (;;) {
      std::optional<A> x = in._read();
      if (!x || p(std::as_const(*x))) return x;
    }
  }
  void unRead(A x) { in._unRead(std::move(x)); }
};

// The counter is n minus the elements taken from `in` and not given back.
template <class A>
struct Taken {
  Taken(std::int64_t n, InputStream<A> source) : left(n), in(std::move(source)) {}

  std::int64_t left;
  InputStream<A> in;

  std::optional<A> read() {
    if (left <= 0) return std::nullopt;
    std::optional<A> x = in._read();
    if (x) --left;
    return x;
  }
  void unRead(A x) {
    in._unRead(std::move(x));
    countUp(left);
  }
};

// The counter is n minus the elements taken from `in` and not given back; it
// goes below zero as elements pass, and elements are dropped while it is
// positive.
template <class A>
struct Dropped {
  Dropped(std::int64_t n, InputStream<A> source) : toDrop(n), in(std::move(source)) {}

  std::int64_t toDrop;
  InputStream<A> in;

  std::optional<A> read() {
    for (;;) {
      std::optional<A> x = in._read();
      if (!x) return x;
      const bool keep = toDrop <= 0;
      countDown(toDrop);
      if (keep) return x;
    }
  }
  void unRead(A x) {
    in._unRead(std::move(x));
    countUp(toDrop);
  }
};

}  // namespace detail

// f(x) for each element x.
template <class F, class A>
requires std::is_invocable_v<F&, A> InputStream<detail::MappedType<F, A>> map(F f,
                                                                              InputStream<A> in) {
  using B = detail::MappedType<F, A>;
  return Internal::makeInputStream<B>(
      [f = std::move(f), in = std::move(in)]() mutable -> std::optional<B> {
        std::optional<A> x = in._read();
        if (!x) return std::nullopt;
        return std::optional<B>(f(std::move(*x)));
      });
}

// map with an effectful f, run once per element read.
template <class F, class A>
requires std::is_invocable_v<F&, A> InputStream<detail::MappedType<F, A>> mapM(F f,
                                                                               InputStream<A> in) {
  return map(std::move(f), std::move(in));
}

// The elements themselves, after running f on each (its result is dropped).
template <class F, class A>
requires std::is_invocable_v<F&, const A&> InputStream<A> mapM_(F f, InputStream<A> in) {
  return Internal::makeInputStream<A>(
      [f = std::move(f), in = std::move(in)]() mutable -> std::optional<A> {
        std::optional<A> x = in._read();
        if (x) f(std::as_const(*x));
        return x;
      });
}

// y for each element x with f(x) = y; elements with f(x) = std::nullopt are
// skipped.
template <class F, class A>
requires std::is_invocable_v<F&, A> InputStream<detail::MaybeMappedType<F, A>> mapMaybe(
    F f, InputStream<A> in) {
  using B = detail::MaybeMappedType<F, A>;
  return Internal::makeInputStream<B>(
      [f = std::move(f), in = std::move(in)]() mutable -> std::optional<B> {
        for (;;) {
          std::optional<A> x = in._read();
          if (!x) return std::nullopt;
          if (std::optional<B> y = f(std::move(*x))) return y;
        }
      });
}

// The elements x with p(x).
template <class P, class A>
requires std::is_invocable_r_v<bool, P&, const A&> InputStream<A> filter(P p, InputStream<A> in) {
  using State = detail::Filtered<A, P>;
  return Internal::streamOver<A>(std::make_shared<State>(std::move(p), std::move(in)));
}

// filter with an effectful p, run once per element tested.
template <class P, class A>
requires std::is_invocable_r_v<bool, P&, const A&> InputStream<A> filterM(P p, InputStream<A> in) {
  return filter(std::move(p), std::move(in));
}

// At most n elements of `in` (none for n <= 0). A value pushed back raises the
// limit by one, so it is read again even when the limit was used up.
template <class A>
InputStream<A> take(std::int64_t n, InputStream<A> in) {
  return Internal::streamOver<A>(std::make_shared<detail::Taken<A>>(n, std::move(in)));
}

// The elements of `in` after the first n. A value pushed back while elements
// are still to be dropped counts as one more to drop.
template <class A>
InputStream<A> drop(std::int64_t n, InputStream<A> in) {
  return Internal::streamOver<A>(std::make_shared<detail::Dropped<A>>(n, std::move(in)));
}

}  // namespace Pellam::Combinators

#pragma GCC visibility pop
