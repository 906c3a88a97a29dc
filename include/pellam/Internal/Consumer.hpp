// Consumers: step-wise sinks that become output streams.
//
// A Consumer<C, A> wraps one action, its step. Running the step performs the
// effects up to the next wait for input and returns either "continue" (a
// function taking the next optional value and giving the rest of the
// consumer) or "finished" (the result, of type A). Running a step again
// repeats its effects.
//
// fromConsumer resumes the consumer with each value written; the consumer
// receives end of stream at most once, and nothing after it.
//
// Ownership: a consumer is an immutable value holding its step (copies share
// it); the sink of fromConsumer owns the consumer it is running and is for
// one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace Pellam {

template <class C, class A>
struct ConsumerStep;

// A step-wise sink of C with final result A: one action, its step.
template <class C, class A = Unit>
class Consumer {
 public:
  // What running the step returns, and the step itself.
  using Step = ConsumerStep<C, A>;
  using StepFn = Internal::Function<Step()>;

  // The consumer whose step is `step`.
  explicit Consumer(StepFn step) : step_(std::move(step)) {}

  // The step; running it again repeats its effects.
  const StepFn& unC() const { return step_; }

 private:
  StepFn step_;
};

// Index 0: continue with the function awaiting the next value; index 1: finished.
template <class C, class A>
struct ConsumerStep {
  // Takes the next value (std::nullopt at end of stream) and gives the rest of
  // the consumer.
  using Continuation = Internal::Function<Consumer<C, A>(std::optional<C>)>;
  // The continuation (index 0) or the result (index 1).
  std::variant<Continuation, A> value;

  // Whether the consumer has finished: the value holds its result.
  bool finished() const { return value.index() == 1; }
  // Continue with k: the consumer waits for the next value.
  static ConsumerStep awaiting(Continuation k) {
    return {std::variant<Continuation, A>(std::in_place_index<0>, std::move(k))};
  }
  // Finished with the result a.
  static ConsumerStep done(A a) {
    return {std::variant<Continuation, A>(std::in_place_index<1>, std::move(a))};
  }
};

namespace Internal {

// The step of c.
template <class C, class A>
const typename Consumer<C, A>::StepFn& unC(const Consumer<C, A>& c) {
  return c.unC();
}

// Finishes at once with a; takes no input.
template <class C, class A>
Consumer<C, A> consumerReturn(A a) {
  return Consumer<C, A>([a = std::move(a)] { return ConsumerStep<C, A>::done(a); });
}

// Waits for one value and finishes with it (std::nullopt at end of stream).
template <class C>
Consumer<C, std::optional<C>> await() {
  using A = std::optional<C>;
  return Consumer<C, A>([] {
    return ConsumerStep<C, A>::awaiting(
        [](std::optional<C> v) { return consumerReturn<C, A>(std::move(v)); });
  });
}

namespace detail {
template <class M>
struct ConsumerTraits;
template <class C, class A>
struct ConsumerTraits<Consumer<C, A>> {
  using Input = C;
  using Result = A;
};

template <class C, class A, class B>
Consumer<C, B> bindShared(Consumer<C, A> c,
                          std::shared_ptr<const Internal::Function<Consumer<C, B>(A)>> f) {
  return Consumer<C, B>([c = std::move(c), f = std::move(f)]() -> ConsumerStep<C, B> {
    ConsumerStep<C, A> s = c.unC()();
    if (s.finished()) return (*f)(std::move(std::get<1>(s.value))).unC()();
    return ConsumerStep<C, B>::awaiting(
        [k = std::move(std::get<0>(s.value)), f](std::optional<C> v) {
          return bindShared(k(std::move(v)), f);
        });
  });
}
}  // namespace detail

// Runs c; when it finishes with a, runs f(a).
template <class C, class A, class F>
auto consumerBind(Consumer<C, A> c, F f) {
  using Next = std::remove_cvref_t<std::invoke_result_t<F&, A>>;
  using B = typename detail::ConsumerTraits<Next>::Result;
  static_assert(std::is_same_v<typename detail::ConsumerTraits<Next>::Input, C>,
                "a bound consumer must take the same type");
  auto shared = std::make_shared<const Internal::Function<Consumer<C, B>(A)>>(std::move(f));
  return detail::bindShared<C, A, B>(std::move(c), std::move(shared));
}

// Runs the action when the step runs; waits for nothing.
template <class C, class F>
auto consumerLift(F action) {
  using A = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<A>) {
    return Consumer<C, Unit>([action = std::move(action)]() mutable {
      action();
      return ConsumerStep<C, Unit>::done(Unit{});
    });
  } else {
    return Consumer<C, A>(
        [action = std::move(action)]() mutable { return ConsumerStep<C, A>::done(action()); });
  }
}

// m, then f(m's result) as the result.
template <class F, class C, class A>
auto consumerMap(F f, Consumer<C, A> m) {
  using B = std::invoke_result_t<F&, A>;
  return consumerBind(std::move(m), [f = std::move(f)](A a) mutable {
    return consumerReturn<C, B>(f(std::move(a)));
  });
}

// m, then b as the result.
template <class B, class C, class A>
Consumer<C, B> consumerReplace(B b, Consumer<C, A> m) {
  return consumerBind(std::move(m),
                      [b = std::move(b)](const A&) { return consumerReturn<C, B>(b); });
}

// m, then n; n's result.
template <class C, class A, class B>
Consumer<C, B> consumerThen(Consumer<C, A> m, Consumer<C, B> n) {
  return consumerBind(std::move(m), [n = std::move(n)](const A&) { return n; });
}

// m, then n; m's result.
template <class C, class A, class B>
Consumer<C, A> consumerBefore(Consumer<C, A> m, Consumer<C, B> n) {
  return consumerBind(std::move(m),
                      [n = std::move(n)](A a) { return consumerReplace(std::move(a), n); });
}

// mf, then mx; the result of mf's result applied to mx's.
template <class C, class F, class A>
auto consumerApply(Consumer<C, F> mf, Consumer<C, A> mx) {
  return consumerBind(std::move(mf), [mx = std::move(mx)](F f) {
    return consumerMap([f = std::move(f)](A a) mutable { return f(std::move(a)); }, mx);
  });
}

// Throws std::runtime_error(message) when its step runs, not when it is made.
template <class C, class A = Unit>
Consumer<C, A> consumerFail(std::string message) {
  return Consumer<C, A>([message = std::move(message)]() -> ConsumerStep<C, A> {
    throw std::runtime_error(message);
  });
}

// An output stream that resumes the consumer with each value written.
//
// The cell holds the consumer and, once a write has run it up to its next
// wait, that wait's step result, so the next write resumes it without
// repeating effects. A consumer whose step finishes without waiting keeps
// that step, which runs again (with its effects) on every write until the
// end of stream has been written.
template <class C, class A>
OutputStream<C> fromConsumer(Consumer<C, A> c) {
  struct State {
    Consumer<C, A> current;
    std::optional<ConsumerStep<C, A>> ready;  // current's step, already run
    bool closed = false;

    void write(std::optional<C> v) {
      if (closed) return;
      if (!v) closed = true;
      // Copies, so that a throw below leaves the cell as it was.
      ConsumerStep<C, A> e = ready ? *ready : current.unC()();
      if (e.finished()) return;
      ConsumerStep<C, A> next = std::get<0>(e.value)(std::move(v)).unC()();
      ready.emplace(std::move(next));
    }
  };
  auto state = std::make_shared<State>(State{std::move(c), std::nullopt});
  return OutputStream<C>(Pellam::detail::SharedTag{},
                         [state](std::optional<C> v) { state->write(std::move(v)); });
}

}  // namespace Internal
}  // namespace Pellam

#pragma GCC visibility pop
