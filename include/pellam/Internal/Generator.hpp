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
//
// Long chains: a generator made by generatorBind (and the operations built on
// it) keeps the chain as data, not as nested steps. Running it is a loop that
// turns a bind whose first part is itself a bind, (m >>= f) >>= k, into
// m >>= (x -> f(x) >>= k) as it meets it, so a chain built by a loop, which
// nests to the left, runs in constant stack and in time linear in its
// length, as does a chain nested to the right; the chain is also taken apart
// without recursion when it is destroyed. A step that throws leaves the
// generator as it was, as before.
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
#include <vector>

namespace Pellam {

template <class R, class A>
struct GeneratorStep;

namespace Internal::detail {
template <class R>
struct ChainNode;
struct ChainAccess;
}  // namespace Internal::detail

// A step-wise producer of R with final result A: one action, its step.
template <class R, class A = Unit>
class Generator {
 public:
  // What running the step returns, and the step itself.
  using Step = GeneratorStep<R, A>;
  using StepFn = Internal::Function<Step()>;

  // The generator whose step is `step`.
  explicit Generator(StepFn step) : step_(std::move(step)) {}

  // The step; running it again repeats its effects.
  const StepFn& unG() const { return step_; }

 private:
  friend struct Internal::detail::ChainAccess;
  StepFn step_;
  // The chain behind step_ when generatorBind made this generator, so that
  // binding it again extends the chain instead of nesting steps.
  std::shared_ptr<const Internal::detail::ChainNode<R>> chain_;
};

// Index 0: continue with the yielded value and the rest; index 1: finished.
template <class R, class A>
struct GeneratorStep {
  // The yielded value and the rest of the generator (index 0), or the result
  // (index 1).
  std::variant<SP<R, Generator<R, A>>, A> value;

  // Whether the generator has finished: the value holds its result.
  bool finished() const { return value.index() == 1; }
  // Continue: x is yielded, and rest is the generator after it.
  static GeneratorStep next(R x, Generator<R, A> rest) {
    return {std::variant<SP<R, Generator<R, A>>, A>(
        std::in_place_index<0>, SP<R, Generator<R, A>>{std::move(x), std::move(rest)})};
  }
  // Finished with the result a.
  static GeneratorStep done(A a) {
    return {std::variant<SP<R, Generator<R, A>>, A>(std::in_place_index<1>, std::move(a))};
  }
};

namespace Internal {

// The step of g.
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

// --- The chain: binds kept as data, run by a loop.
//
// Every node and continuation is immutable and shared. A node is a plain
// step (a generator given as a function), or a bind of a node and a
// continuation. A continuation is a function of the result, the constant
// generator of generatorThen, or the composition of two continuations.
// Results travel between them boxed, each unboxed by the continuation that
// was given its type when the bind was made.

struct ResultBox {
  virtual ~ResultBox() = default;
};
template <class A>
struct BoxOf final : ResultBox {
  A value;
  explicit BoxOf(A v) : value(std::move(v)) {}
};
using BoxPtr = std::unique_ptr<ResultBox>;

template <class R>
struct Link;
template <class R>
using LinkPtr = std::shared_ptr<const Link<R>>;

// What nodes and continuations have in common: the links to the next ones,
// which the destructors take apart with a loop, not by recursion.
template <class R>
struct Link {
  virtual ~Link() = default;
  // Moves this link's children into `out` (it is being destroyed and held
  // nowhere else).
  virtual void detach(std::vector<LinkPtr<R>>&) const {}
  virtual bool compound() const noexcept { return false; }
};

// Destroys the links in `pending`, and those only they hold, in a loop.
template <class R>
void releaseLinks(std::vector<LinkPtr<R>>& pending) noexcept {
  while (!pending.empty()) {
    LinkPtr<R> p = std::move(pending.back());
    pending.pop_back();
    // A link held elsewhere too stays alive; only a sole holder takes it apart.
    if (p.use_count() == 1) p->detach(pending);
  }
}

// Whether p is the only holder of a link with children. (Takes p as it is:
// a converted copy would be a second holder.)
template <class P>
bool soleCompound(const P& p) noexcept {
  return p && p.use_count() == 1 && p->compound();
}

template <class R>
struct ErasedStep {
  std::optional<R> value;  // yielded, with the rest
  std::shared_ptr<const ChainNode<R>> rest;
  BoxPtr result;  // finished
};

template <class R>
using NodePtr = std::shared_ptr<const ChainNode<R>>;

template <class R>
struct ChainNode : Link<R> {
  virtual ErasedStep<R> step() const = 0;  // plain steps only
  virtual bool isBind() const noexcept { return false; }
};

template <class R>
struct Continuation : Link<R> {
  virtual NodePtr<R> apply(BoxPtr result) const = 0;
  virtual bool isCompose() const noexcept { return false; }
};
template <class R>
using ContPtr = std::shared_ptr<const Continuation<R>>;

template <class R>
struct BindNode final : ChainNode<R> {
  mutable NodePtr<R> first;
  mutable ContPtr<R> then;
  BindNode(NodePtr<R> m, ContPtr<R> k) : first(std::move(m)), then(std::move(k)) {}
  ~BindNode() override {
    if (soleCompound(first) || soleCompound(then)) {
      std::vector<LinkPtr<R>> pending;
      detach(pending);
      releaseLinks(pending);
    }
  }
  ErasedStep<R> step() const override { return {}; }  // never called: the loop takes binds apart
  bool isBind() const noexcept override { return true; }
  bool compound() const noexcept override { return true; }
  void detach(std::vector<LinkPtr<R>>& out) const override {
    if (first) out.push_back(std::move(first));
    if (then) out.push_back(std::move(then));
  }
};

// generatorThen's continuation: the next generator, whatever the result.
template <class R>
struct ConstLink final : Continuation<R> {
  mutable NodePtr<R> next;
  explicit ConstLink(NodePtr<R> n) : next(std::move(n)) {}
  ~ConstLink() override {
    if (soleCompound(next)) {
      std::vector<LinkPtr<R>> pending;
      detach(pending);
      releaseLinks(pending);
    }
  }
  NodePtr<R> apply(BoxPtr) const override { return next; }
  bool compound() const noexcept override { return true; }
  void detach(std::vector<LinkPtr<R>>& out) const override {
    if (next) out.push_back(std::move(next));
  }
};

// x -> first(x) >>= then.
template <class R>
struct ComposeLink final : Continuation<R> {
  mutable ContPtr<R> first;
  mutable ContPtr<R> then;
  ComposeLink(ContPtr<R> f, ContPtr<R> k) : first(std::move(f)), then(std::move(k)) {}
  ~ComposeLink() override {
    if (soleCompound(first) || soleCompound(then)) {
      std::vector<LinkPtr<R>> pending;
      detach(pending);
      releaseLinks(pending);
    }
  }
  NodePtr<R> apply(BoxPtr result) const override {
    // Compositions nested to the left, ((f >=> g) >=> h), are unwound with a
    // loop: f(x) >>= g >>= h, which the running loop then re-associates.
    std::vector<const Continuation<R>*> outer{this};
    const Continuation<R>* inner = first.get();
    while (inner->isCompose()) {
      outer.push_back(static_cast<const ComposeLink*>(inner));
      inner = static_cast<const ComposeLink*>(inner)->first.get();
    }
    NodePtr<R> node = inner->apply(std::move(result));
    for (std::size_t i = outer.size(); i-- > 0;) {
      node = std::make_shared<const BindNode<R>>(std::move(node),
                                                 static_cast<const ComposeLink*>(outer[i])->then);
    }
    return node;
  }
  bool isCompose() const noexcept override { return true; }
  bool compound() const noexcept override { return true; }
  void detach(std::vector<LinkPtr<R>>& out) const override {
    if (first) out.push_back(std::move(first));
    if (then) out.push_back(std::move(then));
  }
};

// Runs a chain up to its next yield or its end.
template <class R>
ErasedStep<R> runChain(NodePtr<R> node) {
  for (;;) {
    if (!node->isBind()) return node->step();
    const auto& bind = static_cast<const BindNode<R>&>(*node);
    if (bind.first->isBind()) {
      // (m >>= f) >>= k  becomes  m >>= (x -> f(x) >>= k)
      const auto& inner = static_cast<const BindNode<R>&>(*bind.first);
      NodePtr<R> rotated = std::make_shared<const BindNode<R>>(
          inner.first, std::make_shared<const ComposeLink<R>>(inner.then, bind.then));
      node = std::move(rotated);
      continue;
    }
    ErasedStep<R> s = bind.first->step();
    if (!s.result) {
      s.rest = std::make_shared<const BindNode<R>>(std::move(s.rest), bind.then);
      return s;
    }
    NodePtr<R> next = bind.then->apply(std::move(s.result));
    node = std::move(next);
  }
}

// Between typed generators and chains.
struct ChainAccess {
  template <class R, class A>
  static NodePtr<R> chainOf(const Generator<R, A>& g);

  template <class R, class A>
  static Generator<R, A> fromChain(NodePtr<R> node) {
    Generator<R, A> g([node]() -> GeneratorStep<R, A> {
      ErasedStep<R> s = runChain<R>(node);
      if (s.result)
        return GeneratorStep<R, A>::done(std::move(static_cast<BoxOf<A>&>(*s.result).value));
      return GeneratorStep<R, A>::next(std::move(*s.value), fromChain<R, A>(std::move(s.rest)));
    });
    g.chain_ = std::move(node);
    return g;
  }
};

// A generator given as a step function, as a node of a chain.
template <class R, class A>
struct PlainNode final : ChainNode<R> {
  typename Generator<R, A>::StepFn stepFn;
  explicit PlainNode(typename Generator<R, A>::StepFn f) : stepFn(std::move(f)) {}
  ErasedStep<R> step() const override {
    GeneratorStep<R, A> s = stepFn();
    if (s.finished())
      return {std::nullopt, nullptr, std::make_unique<BoxOf<A>>(std::move(std::get<1>(s.value)))};
    auto& [x, rest] = std::get<0>(s.value);
    return {std::optional<R>(std::move(x)), ChainAccess::chainOf(rest), nullptr};
  }
};

template <class R, class A>
NodePtr<R> ChainAccess::chainOf(const Generator<R, A>& g) {
  if (g.chain_) return g.chain_;
  return std::make_shared<const PlainNode<R, A>>(g.step_);
}

// A function of the result, unboxed as A, giving a generator of result B.
template <class R, class A, class B>
struct FunctionLink final : Continuation<R> {
  Internal::Function<Generator<R, B>(A)> f;
  explicit FunctionLink(Internal::Function<Generator<R, B>(A)> fn) : f(std::move(fn)) {}
  NodePtr<R> apply(BoxPtr result) const override {
    return ChainAccess::chainOf(f(std::move(static_cast<BoxOf<A>&>(*result).value)));
  }
};

}  // namespace detail

// Runs g; when it finishes with a, runs f(a). Values of g come first.
template <class R, class A, class F>
auto generatorBind(Generator<R, A> g, F f) {
  using Next = std::remove_cvref_t<std::invoke_result_t<F&, A>>;
  using B = typename detail::GeneratorTraits<Next>::Result;
  static_assert(std::is_same_v<typename detail::GeneratorTraits<Next>::Yield, R>,
                "a bound generator must yield the same type");
  using namespace detail;
  ContPtr<R> k = std::make_shared<const FunctionLink<R, A, B>>(
      Internal::Function<Generator<R, B>(A)>(std::move(f)));
  return ChainAccess::fromChain<R, B>(
      std::make_shared<const BindNode<R>>(ChainAccess::chainOf(g), std::move(k)));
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
  return generatorBind(std::move(m), [f = std::move(f)](A a) mutable {
    return generatorReturn<R, B>(f(std::move(a)));
  });
}

// m's values, then b as the result.
template <class B, class R, class A>
Generator<R, B> generatorReplace(B b, Generator<R, A> m) {
  return generatorBind(std::move(m),
                       [b = std::move(b)](const A&) { return generatorReturn<R, B>(b); });
}

// m, then n; n's result. n is kept as part of the chain (not inside a
// function), so a long chain of generatorThen is taken apart without
// recursion too.
template <class R, class A, class B>
Generator<R, B> generatorThen(Generator<R, A> m, Generator<R, B> n) {
  using namespace detail;
  ContPtr<R> k = std::make_shared<const ConstLink<R>>(ChainAccess::chainOf(n));
  return ChainAccess::fromChain<R, B>(
      std::make_shared<const BindNode<R>>(ChainAccess::chainOf(m), std::move(k)));
}

// m, then n; m's result.
template <class R, class A, class B>
Generator<R, A> generatorBefore(Generator<R, A> m, Generator<R, B> n) {
  return generatorBind(std::move(m),
                       [n = std::move(n)](A a) { return generatorReplace(std::move(a), n); });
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
