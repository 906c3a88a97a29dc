// Streams that fold the elements passing through them.
//
// inputFoldM and outputFoldM wrap a stream and fold every element that
// passes through into an accumulator; they return the new stream together
// with a fetch action that takes what was folded since the previous fetch
// (or since creation) and resets the accumulator to the initial value.
//
// Ownership: the new stream holds the wrapped stream, and it shares the
// accumulator with the fetch action; both live as long as either does.
//
// Threads: the stream is for one thread at a time, but the fetch action may
// run in any thread. The accumulator sits behind a mutex that is held while
// the step f runs, so a fetch never loses or doubles an element that is
// being folded at the same moment. For the same reason f must not call the
// fetch action of its own stream.
//
// Failures: if f throws, the accumulator keeps its previous value (f sees
// it as a const value) and the element is lost: an inputFoldM read neither
// returns it nor pushes it back, an outputFoldM write does not pass it on.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pellam::Combinators {

namespace detail {

// The accumulator shared by a folding stream and its fetch action.
template <class S>
class FoldCell {
 public:
  explicit FoldCell(S initial) : initial_(initial), acc_(std::move(initial)) {}

  template <class F, class X>
  void fold(F& f, const X& x) {
    std::lock_guard lock(mutex_);
    acc_ = f(std::as_const(acc_), x);
  }

  S fetch() {
    std::lock_guard lock(mutex_);
    return std::exchange(acc_, initial_);
  }

 private:
  const S initial_;
  std::mutex mutex_;
  S acc_;
};

template <class S>
Internal::Function<S()> fetchOf(std::shared_ptr<FoldCell<S>> cell) {
  return [cell = std::move(cell)] { return cell->fetch(); };
}

template <class T, class S, class F>
struct InputFold {
  InputFold(InputStream<T> source, F step, std::shared_ptr<FoldCell<S>> state)
      : in(std::move(source)), f(std::move(step)), cell(std::move(state)) {}

  InputStream<T> in;
  F f;
  std::shared_ptr<FoldCell<S>> cell;
  std::vector<T> pushedBack;  // back() is read first
  bool ended = false;

  std::optional<T> read() {
    if (!pushedBack.empty()) {
      std::optional<T> x(std::move(pushedBack.back()));
      pushedBack.pop_back();
      return x;
    }
    if (ended) return std::nullopt;
    std::optional<T> x = in._read();
    if (!x) {
      ended = true;
      return x;
    }
    cell->fold(f, *x);
    return x;
  }
  // A value read back is not folded again.
  void unRead(T x) { pushedBack.push_back(std::move(x)); }
};

}  // namespace detail

// A stream giving the elements of `in`, each folded into the accumulator with
// acc := f(acc, x) when it first comes from `in`. Values pushed back stay in
// the new stream and are not folded again; end of stream is sticky.
template <class F, class S, class T>
requires std::is_invocable_v<F&, const S&, const T&>
    std::pair<InputStream<T>, Internal::Function<S()>> inputFoldM(F f, S s0, InputStream<T> in) {
  auto cell = std::make_shared<detail::FoldCell<S>>(std::move(s0));
  using State = detail::InputFold<T, S, F>;
  auto stream = Internal::streamOver<T>(std::make_shared<State>(std::move(in), std::move(f), cell));
  return {std::move(stream), detail::fetchOf(std::move(cell))};
}

// A sink that folds each value written with acc := f(acc, x) and then passes
// it on to `out`. End of stream is passed on once and closes the sink; later
// writes are ignored and nothing more is folded.
template <class F, class S, class T>
requires std::is_invocable_v<F&, const S&, const T&>
    std::pair<OutputStream<T>, Internal::Function<S()>> outputFoldM(F f, S s0,
                                                                    OutputStream<T> out) {
  auto cell = std::make_shared<detail::FoldCell<S>>(std::move(s0));
  auto stream = Internal::makeOutputStream<T>(
      [f = std::move(f), cell, out = std::move(out)](std::optional<T> v) mutable {
        if (v) cell->fold(f, *v);
        out._write(std::move(v));
      });
  return {std::move(stream), detail::fetchOf(std::move(cell))};
}

}  // namespace Pellam::Combinators

#pragma GCC visibility pop
