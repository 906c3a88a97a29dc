// Pairing two input streams element by element, and splitting a stream of
// pairs into two.
//
// zip, zipWith and zipWithM read the first stream, then the second; when the
// second has ended, the element just read from the first is pushed back into
// the first, so it stays there for later readers. Once a pairing has met an
// end, the new stream is ended for good (values pushed back into it are still
// returned) and reads neither wrapped stream again. If f throws, both
// elements are lost; if reading the second stream throws, the element of the
// first is pushed back into the first, so that reading on after the failure
// loses nothing.
//
// unzip gives two streams over one stream of pairs. A pair read through one
// of them leaves its other half queued for the other, without bound. Each of
// the two has its own push-back list and its own sticky end of stream; when
// one meets the end of the pairs, the other still drains its queue and then
// asks the pairs again.
//
// Threads: a zip stream is for one thread at a time. The two unzip streams
// share one mutex that guards the stream of pairs and both queues, so each of
// them may be read in a thread of its own; each by itself is for one thread
// at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Primitives.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pellam::Combinators {

namespace detail {

// The pairing step shared by the zip family; `combine` gets both elements.
template <class C, class A, class B, class Combine>
auto pairing(InputStream<A> first, InputStream<B> second, Combine combine) {
  return Internal::makeInputStream<C>([first = std::move(first), second = std::move(second),
                                       combine = std::move(combine)]() mutable -> std::optional<C> {
    std::optional<A> a = first._read();
    if (!a) return std::nullopt;
    std::optional<B> b;
    try {
      b = second._read();
    } catch (...) {
      // The element of the first stays there, for the read after the failure.
      first._unRead(std::move(*a));
      throw;
    }
    if (!b) {
      first._unRead(std::move(*a));
      return std::nullopt;
    }
    return std::optional<C>(combine(std::move(*a), std::move(*b)));
  });
}

template <class P>
concept PairLike = requires(P p) {
  p.first;
  p.second;
};

template <class P>
using FirstOf = std::remove_cvref_t<decltype(std::declval<P&>().first)>;
template <class P>
using SecondOf = std::remove_cvref_t<decltype(std::declval<P&>().second)>;

template <class P>
struct Unzipped {
  using A = FirstOf<P>;
  using B = SecondOf<P>;

  explicit Unzipped(InputStream<P> in) : pairs(std::move(in)) {}

  // Guarded by `mutex`.
  std::mutex mutex;
  InputStream<P> pairs;
  std::deque<A> firsts;   // first halves waiting for the first stream
  std::deque<B> seconds;  // second halves waiting for the second stream

  // Each of these belongs to one of the two streams (and so to its thread).
  std::vector<A> firstPushedBack;
  std::vector<B> secondPushedBack;
  bool firstEnded = false;
  bool secondEnded = false;

  // One side's read: `mine` and `theirs` are the queues of this side and of
  // the other one; `pick` chooses this side's half of a pair.
  template <class X, class Y, class Pick, class Give>
  static std::optional<X> readSide(Unzipped& u, std::vector<X>& pushedBack, bool& ended,
                                   std::deque<X>& mine, std::deque<Y>& theirs, Pick pick,
                                   Give give) {
    if (!pushedBack.empty()) {
      std::optional<X> x(std::move(pushedBack.back()));
      pushedBack.pop_back();
      return x;
    }
    if (ended) return std::nullopt;
    std::optional<X> result;
    {
      std::lock_guard lock(u.mutex);
      if (!mine.empty()) {
        result.emplace(std::move(mine.front()));
        mine.pop_front();
      } else if (std::optional<P> p = u.pairs._read()) {
        theirs.push_back(give(*p));
        result.emplace(pick(*p));
      }
    }
    if (!result) ended = true;
    return result;
  }

  std::optional<A> readFirst() {
    return readSide(
        *this, firstPushedBack, firstEnded, firsts, seconds,
        [](P& p) -> A&& { return std::move(p.first); },
        [](P& p) -> B&& { return std::move(p.second); });
  }
  std::optional<B> readSecond() {
    return readSide(
        *this, secondPushedBack, secondEnded, seconds, firsts,
        [](P& p) -> B&& { return std::move(p.second); },
        [](P& p) -> A&& { return std::move(p.first); });
  }
};

}  // namespace detail

// (a, b) for each pair of elements read from `first` and `second`.
template <class A, class B>
InputStream<std::pair<A, B>> zip(InputStream<A> first, InputStream<B> second) {
  return detail::pairing<std::pair<A, B>>(std::move(first), std::move(second), [](A a, B b) {
    return std::pair<A, B>(std::move(a), std::move(b));
  });
}

// f(a, b) for each pair of elements read from `first` and `second`.
template <class F, class A, class B>
requires std::is_invocable_v<F&, A, B>
    InputStream<std::remove_cvref_t<std::invoke_result_t<F&, A, B>>> zipWith(
        F f, InputStream<A> first, InputStream<B> second) {
  using C = std::remove_cvref_t<std::invoke_result_t<F&, A, B>>;
  return detail::pairing<C>(std::move(first), std::move(second), std::move(f));
}

// zipWith with an effectful f, run once per pair.
template <class F, class A, class B>
requires std::is_invocable_v<F&, A, B>
    InputStream<std::remove_cvref_t<std::invoke_result_t<F&, A, B>>> zipWithM(
        F f, InputStream<A> first, InputStream<B> second) {
  return zipWith(std::move(f), std::move(first), std::move(second));
}

// The first and the second halves of the pairs of `in` (std::pair, SP or any
// record with `first` and `second`), as two streams.
template <class P>
requires detail::PairLike<P>
    std::pair<InputStream<detail::FirstOf<P>>, InputStream<detail::SecondOf<P>>> unzip(
        InputStream<P> in) {
  using A = detail::FirstOf<P>;
  using B = detail::SecondOf<P>;
  auto u = std::make_shared<detail::Unzipped<P>>(std::move(in));
  InputStream<A> firsts(
      Pellam::detail::SharedTag{}, [u] { return u->readFirst(); },
      [u](A x) { u->firstPushedBack.push_back(std::move(x)); });
  InputStream<B> seconds(
      Pellam::detail::SharedTag{}, [u] { return u->readSecond(); },
      [u](B x) { u->secondPushedBack.push_back(std::move(x)); });
  return {std::move(firsts), std::move(seconds)};
}

}  // namespace Pellam::Combinators

#pragma GCC visibility pop
