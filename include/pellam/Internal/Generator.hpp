// Generators: step-wise producers that become input streams.
//
// A Generator<R, A> wraps one action, its step. Running the step performs the
// effects up to the next yield and returns either "continue" (the yielded
// value and the rest of the generator) or "finished" (the result, of type A).
// A step is a recipe, not a memo: running it again repeats its effects.
//
// fromGenerator runs the generator only as far as each read needs; nothing
// runs before the first read, and once it finishes it is never run again.
//
// Ownership: a generator is an immutable value holding its step (copies share
// it); the stream of fromGenerator owns the generator it is running. Whether
// a generator may run on several threads at once depends on the effects of
// its steps; a stream made from one is for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Primitives.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Pellam {

template <class R, class A>
struct GeneratorStep;

template <class R, class A = Unit>
class Generator {
 public:
  using Step = GeneratorStep<R, A>;
  using StepFn = std::function<Step()>;

  explicit Generator(StepFn step) : step_(std::move(step)) {}

  const StepFn& unG() const { return step_; }

 private:
  StepFn step_;
};

// Index 0: continue with the yielded value and the rest; index 1: finished.
template <class R, class A>
struct GeneratorStep {
  std::variant<SP<R, Generator<R, A>>, A> value;

  bool finished() const { return value.index() == 1; }
  static GeneratorStep next(R x, Generator<R, A> rest) {
    return {std::variant<SP<R, Generator<R, A>>, A>(
        std::in_place_index<0>, SP<R, Generator<R, A>>{std::move(x), std::move(rest)})};
  }
  static GeneratorStep done(A a) {
    return {std::variant<SP<R, Generator<R, A>>, A>(std::in_place_index<1>, std::move(a))};
  }
};

namespace Internal {

template <class R, class A>
const typename Generator<R, A>::StepFn& unG(const Generator<R, A>& g) {
  return g.unG();
}

// Finishes at once with a; yields nothing.
template <class R, class A>
Generator<R, A> generatorReturn(A a) {
  return Generator<R, A>([a = std::move(a)] { return GeneratorStep<R, A>::done(a); });
}

// Yields x, then finishes with Unit.
template <class R>
Generator<R, Unit> yield(R x) {
  return Generator<R, Unit>([x = std::move(x)] {
    return GeneratorStep<R, Unit>::next(x, generatorReturn<R, Unit>(Unit{}));
  });
}

namespace detail {
template <class G>
struct GeneratorTraits;
template <class R, class A>
struct GeneratorTraits<Generator<R, A>> {
  using Yield = R;
  using Result = A;
};

template <class R, class A, class B>
Generator<R, B> bindShared(Generator<R, A> g,
                           std::shared_ptr<const std::function<Generator<R, B>(A)>> f) {
  return Generator<R, B>([g = std::move(g), f = std::move(f)]() -> GeneratorStep<R, B> {
    GeneratorStep<R, A> s = g.unG()();
    if (s.finished()) return (*f)(std::move(std::get<1>(s.value))).unG()();
    auto& [x, rest] = std::get<0>(s.value);
    return GeneratorStep<R, B>::next(std::move(x), bindShared(std::move(rest), f));
  });
}
}  // namespace detail

// Runs g; when it finishes with a, runs f(a). Values of g come first.
template <class R, class A, class F>
auto generatorBind(Generator<R, A> g, F f) {
  using Next = std::remove_cvref_t<std::invoke_result_t<F&, A>>;
  using B = typename detail::GeneratorTraits<Next>::Result;
  static_assert(std::is_same_v<typename detail::GeneratorTraits<Next>::Yield, R>,
                "a bound generator must yield the same type");
  auto shared = std::make_shared<const std::function<Generator<R, B>(A)>>(std::move(f));
  return detail::bindShared<R, A, B>(std::move(g), std::move(shared));
}

// Runs the action when the step runs; yields nothing.
template <class R, class F>
auto generatorLift(F action) {
  using A = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<A>) {
    return Generator<R, Unit>([action = std::move(action)]() mutable {
      action();
      return GeneratorStep<R, Unit>::done(Unit{});
    });
  } else {
    return Generator<R, A>(
        [action = std::move(action)]() mutable { return GeneratorStep<R, A>::done(action()); });
  }
}

// m's values, then f(m's result) as the result.
template <class F, class R, class A>
auto generatorMap(F f, Generator<R, A> m) {
  using B = std::invoke_result_t<F&, A>;
  return generatorBind(std::move(m),
                       [f = std::move(f)](A a) mutable { return generatorReturn<R, B>(f(std::move(a))); });
}

// m's values, then b as the result.
template <class B, class R, class A>
Generator<R, B> generatorReplace(B b, Generator<R, A> m) {
  return generatorBind(std::move(m), [b = std::move(b)](const A&) { return generatorReturn<R, B>(b); });
}

// m, then n; n's result.
template <class R, class A, class B>
Generator<R, B> generatorThen(Generator<R, A> m, Generator<R, B> n) {
  return generatorBind(std::move(m), [n = std::move(n)](const A&) { return n; });
}

// m, then n; m's result.
template <class R, class A, class B>
Generator<R, A> generatorBefore(Generator<R, A> m, Generator<R, B> n) {
  return generatorBind(std::move(m), [n = std::move(n)](A a) {
    return generatorReplace(std::move(a), n);
  });
}

// mf, then mx; the result of mf's result applied to mx's.
template <class R, class F, class A>
auto generatorApply(Generator<R, F> mf, Generator<R, A> mx) {
  return generatorBind(std::move(mf), [mx = std::move(mx)](F f) {
    return generatorMap([f = std::move(f)](A a) mutable { return f(std::move(a)); }, mx);
  });
}

// Throws std::runtime_error(message) when its step runs, not when it is made.
template <class R, class A = Unit>
Generator<R, A> generatorFail(std::string message) {
  return Generator<R, A>([message = std::move(message)]() -> GeneratorStep<R, A> {
    throw std::runtime_error(message);
  });
}

// An input stream that runs the generator up to its next yield per read;
// a step that throws reaches the reader and is run again by the next read.
template <class R, class A>
InputStream<R> fromGenerator(Generator<R, A> g) {
  struct State {
    std::optional<Generator<R, A>> current;  // empty once finished
    std::vector<R> pushedBack;
    std::optional<R> read() {
      if (!pushedBack.empty()) {
        std::optional<R> x(std::move(pushedBack.back()));
        pushedBack.pop_back();
        return x;
      }
      if (!current) return std::nullopt;
      // If the step throws, the cell keeps the generator it held.
      GeneratorStep<R, A> s = current->unG()();
      if (s.finished()) {
        current.reset();
        return std::nullopt;
      }
      auto& [x, rest] = std::get<0>(s.value);
      current.emplace(std::move(rest));
      return std::optional<R>(std::move(x));
    }
    void unRead(R x) { pushedBack.push_back(std::move(x)); }
  };
  auto state = std::make_shared<State>();
  state->current.emplace(std::move(g));
  return streamOver<R>(std::move(state));
}

}  // namespace Internal
}  // namespace Pellam

#pragma GCC visibility pop
