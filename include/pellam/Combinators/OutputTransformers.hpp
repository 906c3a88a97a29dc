// Output streams that map, filter, separate and limit what is written to
// another sink, `out`.
//
// Each write to the new sink leads at once to zero, one or (for intersperse)
// two writes to `out`, in order; nothing is buffered. Every sink made here
// except ignoreEof is closed by the first end of stream written to it and
// ignores every later write; the flag is set before the end is passed on, so
// a sink whose `out` throws on the end is closed all the same. give and
// ignore do not pass the end on: `out` stays open for its owner to end.
// ignoreEof has no state: it drops every end of stream and passes every value.
//
// Failures: a throwing f or p writes nothing for that value and leaves the
// sink open. When out throws, the write that threw has taken its value:
// intersperse offers what of it is still due (the value after a separator
// whose write threw) first on the next write, and never offers anything
// twice (see detail/SeparatorSink.hpp).
//
// Ownership: the new sink holds `out` and the callable. Threads: for one
// thread at a time; wrap it with lockingOutputStream to share it.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Combinators/detail/SeparatorSink.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Pellam::Combinators {

namespace detail {

// The value type of a contramap sink is the parameter type of f, unless the
// caller names it (contramap<A>(f, out)), as it must for a generic lambda.
struct DeduceFromFunction {};

template <class M>
struct ParameterOfMember {};
template <class R, class C, class X>
struct ParameterOfMember<R (C::*)(X)> {
  using type = X;
};
template <class R, class C, class X>
struct ParameterOfMember<R (C::*)(X) const> {
  using type = X;
};
template <class R, class C, class X>
struct ParameterOfMember<R (C::*)(X) noexcept> {
  using type = X;
};
template <class R, class C, class X>
struct ParameterOfMember<R (C::*)(X) const noexcept> {
  using type = X;
};

template <class F>
struct ParameterOf : ParameterOfMember<decltype(&F::operator())> {};
template <class R, class X>
struct ParameterOf<R (*)(X)> {
  using type = X;
};
template <class R, class X>
struct ParameterOf<R (*)(X) noexcept> {
  using type = X;
};

template <class A, class F>
struct SinkValue {
  using type = A;
};
template <class F>
struct SinkValue<DeduceFromFunction, F> {
  using type = std::remove_cvref_t<typename ParameterOf<F>::type>;
};
template <class A, class F>
using SinkValueType = typename SinkValue<A, F>::type;

// A sink with a closed flag that hands each value to `onValue` and passes
// the end of stream on to `out`.
template <class A, class B, class OnValue>
OutputStream<A> closingSink(OutputStream<B> out, OnValue onValue) {
  return Internal::makeOutputStream<A>(
      [out = std::move(out), onValue = std::move(onValue)](std::optional<A> v) mutable {
        if (v) {
          onValue(out, std::move(*v));
        } else {
          out._write(std::nullopt);
        }
      });
}

}  // namespace detail

// Writes f(x) for each value x.
template <class A0 = detail::DeduceFromFunction, class F, class B,
          class A = detail::SinkValueType<A0, F>>
requires std::is_invocable_r_v<B, F&, A> OutputStream<A> contramap(F f, OutputStream<B> out) {
  return detail::closingSink<A>(std::move(out),
                                [f = std::move(f)](const OutputStream<B>& o, A x) mutable {
                                  o._write(std::optional<B>(f(std::move(x))));
                                });
}

// contramap with an effectful f, run once per value.
template <class A0 = detail::DeduceFromFunction, class F, class B,
          class A = detail::SinkValueType<A0, F>>
requires std::is_invocable_r_v<B, F&, A> OutputStream<A> contramapM(F f, OutputStream<B> out) {
  return contramap<A>(std::move(f), std::move(out));
}

// Runs f on each value (its result is dropped), then writes the value itself.
template <class F, class A>
requires std::is_invocable_v<F&, const A&> OutputStream<A> contramapM_(F f, OutputStream<A> out) {
  return detail::closingSink<A>(std::move(out),
                                [f = std::move(f)](const OutputStream<A>& o, A x) mutable {
                                  f(std::as_const(x));
                                  o._write(std::optional<A>(std::move(x)));
                                });
}

// Writes y for each value x with f(x) = y; nothing for f(x) = std::nullopt.
template <class A0 = detail::DeduceFromFunction, class F, class B,
          class A = detail::SinkValueType<A0, F>>
requires std::is_invocable_r_v<std::optional<B>, F&, A> OutputStream<A> contramapMaybe(
    F f, OutputStream<B> out) {
  return detail::closingSink<A>(std::move(out),
                                [f = std::move(f)](const OutputStream<B>& o, A x) mutable {
                                  if (std::optional<B> y = f(std::move(x))) o._write(std::move(y));
                                });
}

// Writes the values x with p(x).
template <class P, class A>
requires std::is_invocable_r_v<bool, P&, const A&> OutputStream<A> filterOutput(
    P p, OutputStream<A> out) {
  return detail::closingSink<A>(std::move(out),
                                [p = std::move(p)](const OutputStream<A>& o, A x) mutable {
                                  if (p(std::as_const(x))) o._write(std::optional<A>(std::move(x)));
                                });
}

// filterOutput with an effectful p, run once per value.
template <class P, class A>
requires std::is_invocable_r_v<bool, P&, const A&> OutputStream<A> filterOutputM(
    P p, OutputStream<A> out) {
  return filterOutput(std::move(p), std::move(out));
}

// Writes `separator` before every value but the first. The first value is
// marked as seen before anything is written, so if a write throws, the next
// value still gets its separator.
template <class A>
OutputStream<A> intersperse(std::type_identity_t<A> separator, OutputStream<A> out) {
  auto s = std::make_shared<detail::SeparatorSink<A>>(std::move(out));
  return OutputStream<A>(
      [s, separator = std::move(separator), written = false](std::optional<A> v) mutable {
        if (!s->begin(v)) return;
        if (std::exchange(written, true)) {
          s->write(separator, std::move(*v));
        } else {
          s->write(std::move(*v));
        }
      });
}

namespace detail {

// give and ignore keep `out` open: their end of stream goes nowhere.
template <class A, class OnValue>
OutputStream<A> sinkKeepingOutOpen(OutputStream<A> out, OnValue onValue) {
  return Internal::makeOutputStream<A>(
      [out = std::move(out), onValue = std::move(onValue)](std::optional<A> v) mutable {
        if (v) onValue(out, std::move(*v));
      });
}

}  // namespace detail

// Passes on the first n values (none for n <= 0) and drops the rest. The
// counter is lowered before the value is written, so a value whose write
// throws still uses up its unit.
template <class A>
OutputStream<A> give(std::int64_t n, OutputStream<A> out) {
  return detail::sinkKeepingOutOpen<A>(std::move(out),
                                       [left = n](const OutputStream<A>& o, A x) mutable {
                                         if (left <= 0) return;
                                         --left;
                                         o._write(std::optional<A>(std::move(x)));
                                       });
}

// Drops the first n values (none for n <= 0) and passes on the rest.
template <class A>
OutputStream<A> ignore(std::int64_t n, OutputStream<A> out) {
  return detail::sinkKeepingOutOpen<A>(std::move(out),
                                       [left = n](const OutputStream<A>& o, A x) mutable {
                                         if (left > 0) {
                                           --left;
                                           return;
                                         }
                                         o._write(std::optional<A>(std::move(x)));
                                       });
}

// Passes every value on and drops every end of stream; it has no closed flag.
template <class A>
OutputStream<A> ignoreEof(OutputStream<A> out) {
  return OutputStream<A>(Pellam::detail::SharedTag{}, [out = std::move(out)](std::optional<A> v) {
    if (v) out._write(std::move(v));
  });
}

}  // namespace Pellam::Combinators

#pragma GCC visibility pop
