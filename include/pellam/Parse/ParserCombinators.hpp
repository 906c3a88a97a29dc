// Combining parsers: sequencing, choice with backtracking, repetition,
// optional parts, naming, and recursion.
//
//   p >> q        p then q, the value of q      p << q   p then q, the value of p
//   both(p, q)    p then q, both values         p | q    p, or else q from where p began
//   many(p)       zero or more p                many1(p) one or more
//   sepBy(p, s)   zero or more p separated by s sepBy1   one or more
//   option(x, p)  p, or else x without consuming anything
//   named(n, p)   p; a failure inside it lists n among its contexts
//   pure(x)       x, consuming nothing          fail(m)  fails with message m
//   recursive<T>(build)  the parser build(self) returns, where self stands for it
//                 (input nested more than kMaxRecursionDepth levels deep
//                 fails, rather than overflowing the stack)
//
// Every choice backtracks: when the left side fails, even after consuming
// input, the right side starts where the left one did. A repetition stops at
// the first failure of its parser (giving back what that attempt consumed)
// and also after a success that consumed nothing, which would otherwise
// repeat forever.
#pragma once
#pragma GCC visibility push(default)

#include <memory>
#include <pellam/Parse/ByteParsers.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pellam {

namespace Parse::detail {

template <class T>
struct PureNode final : Node<T> {
  T value;
  explicit PureNode(T v) : value(std::move(v)) { this->fastKind = FastKind::Pure; }
  FastStep runFast(const unsigned char* p, FastInput&, std::optional<T>& out) const override {
    out.emplace(value);
    return {p, Fast::Done};
  }
  Step<T> start(Context&) const override { return Step<T>::ok(value); }
};

template <class T>
struct FailNode final : Node<T> {
  std::string message;
  explicit FailNode(std::string m) : message(std::move(m)) { this->fastKind = FastKind::Pure; }
  FastStep runFast(const unsigned char* p, FastInput&, std::optional<T>&) const override {
    return {p, Fast::Failed};
  }
  Step<T> start(Context& c) const override {
    c.fail(message);
    return Step<T>::failed();
  }
};

struct KeepFirst {
  template <class A, class B>
  A operator()(A&& a, B&&) const {
    return std::move(a);
  }
};
struct KeepSecond {
  template <class A, class B>
  B operator()(A&&, B&& b) const {
    return std::move(b);
  }
};
struct KeepBoth {
  template <class A, class B>
  std::pair<A, B> operator()(A&& a, B&& b) const {
    return {std::move(a), std::move(b)};
  }
};

// a then b, combined into one value.
template <class A, class B, class Combine>
struct SeqNode final : Node<std::invoke_result_t<const Combine&, A&&, B&&>> {
  using R = std::invoke_result_t<const Combine&, A&&, B&&>;
  NodePtr<A> a;
  NodePtr<B> b;
  Combine combine;
  SeqNode(NodePtr<A> first, NodePtr<B> second, Combine f)
      : a(std::move(first)), b(std::move(second)), combine(std::move(f)) {
    this->fastKind = fastSequence(this->a->fastKind, this->b->fastKind);
    this->fastOnlyAtEnd = this->a->fastOnlyAtEnd;
    if constexpr (std::is_same_v<Combine, KeepSecond>) {
      if (this->a->fastShape == FastShape::SkipSpace) this->fastAfterSpace = this->b->fastVia;
    }
  }

  FastStep runFast(const unsigned char* const from, FastInput& in,
                   std::optional<R>& out) const override {
    if constexpr (std::is_same_v<Combine, KeepSecond>) {
      if (this->fastAfterSpace) return this->fastAfterSpace->runFastAfterSpace(from, in, out);
    }
    std::optional<A> x;
    FastStep s = a->runFast(from, in, x);
    if (s.r != Fast::Done) return s;
    if constexpr (std::is_same_v<Combine, KeepSecond>) {
      const Node<B>& second = *b;
      if (second.fastEndGuard && s.p == in.end) return {from, Fast::Unknown};
      s = second.fastVia->runFast(s.p, in, out);
    } else {
      std::optional<B> y;
      s = b->runFast(s.p, in, y);
      if (s.r == Fast::Done) out.emplace(combine(std::move(*x), std::move(*y)));
    }
    if (s.r != Fast::Done) s.p = from;
    return s;
  }

  Step<R> start(Context& c) const override {
    Step<A> sa = a->start(c);
    if (!sa.ready()) return Step<R>::pending(awaitFirst(c, *this, std::move(sa)));
    if (!sa.outcome()) return Step<R>::failed();
    if constexpr (std::is_same_v<Combine, KeepSecond>) {
      return b->start(c);  // b's step is the answer: no re-wrapping of its value
    }
    Step<B> sb = b->start(c);
    if (!sb.ready()) {
      return Step<R>::pending(awaitSecond(c, *this, std::move(*sa.outcome()), std::move(sb)));
    }
    if (!sb.outcome()) return Step<R>::failed();
    return Step<R>::ok(combine(std::move(*sa.outcome()), std::move(*sb.outcome())));
  }
  PELLAM_COROUTINE static Task<R> awaitFirst(Context& c, const SeqNode& self, Step<A> sa) {
    std::optional<A> x = co_await sa;
    if (!x) co_return failure<R>();
    std::optional<B> y = co_await self.b->start(c);
    if (!y) co_return failure<R>();
    co_return self.combine(std::move(*x), std::move(*y));
  }
  PELLAM_COROUTINE static Task<R> awaitSecond(Context&, const SeqNode& self, A x, Step<B> sb) {
    std::optional<B> y = co_await sb;
    if (!y) co_return failure<R>();
    co_return self.combine(std::move(x), std::move(*y));
  }
};

template <class T>
struct AltNode final : Node<T> {
  NodePtr<T> a, b;
  AltNode(NodePtr<T> first, NodePtr<T> second) : a(std::move(first)), b(std::move(second)) {
    this->fastKind = fastEither(this->a->fastKind, this->b->fastKind);
    this->fastOnlyAtEnd = this->a->fastOnlyAtEnd && this->b->fastOnlyAtEnd;
    if (this->a->fastOnlyAtEnd) {
      this->fastVia = this->b.get();
      this->fastEndGuard = true;
    }
  }

  FastStep runFast(const unsigned char* p, FastInput& in, std::optional<T>& out) const override {
    if (a->fastOnlyAtEnd) return p == in.end ? FastStep{p, Fast::Unknown} : b->runFast(p, in, out);
    const FastStep s = a->runFast(p, in, out);
    if (s.r != Fast::Failed) return s;
    return b->runFast(p, in, out);
  }

  Step<T> start(Context& c) const override {
    const std::int64_t from = c.pos;
    Step<T> sa = a->start(c);
    if (!sa.ready()) return Step<T>::pending(awaitLeft(c, *this, from, std::move(sa)));
    if (sa.outcome()) return sa;
    c.pos = from;
    return b->start(c);
  }
  PELLAM_COROUTINE static Task<T> awaitLeft(Context& c, const AltNode& self, std::int64_t from,
                                            Step<T> sa) {
    std::optional<T> x;
    {
      MarkGuard keep(c, from);
      x = co_await sa;
    }
    if (x) co_return x;
    c.pos = from;
    co_return co_await self.b->start(c);
  }
};

template <class T>
struct ManyNode final : Node<std::vector<T>> {
  using V = std::vector<T>;
  NodePtr<T> p;
  std::size_t min;
  ManyNode(NodePtr<T> item, std::size_t atLeast) : p(std::move(item)), min(atLeast) {}

  Step<V> start(Context& c) const override {
    V out;
    while (true) {
      const std::int64_t from = c.pos;
      Step<T> s = p->start(c);
      if (!s.ready()) {
        return Step<V>::pending(awaitItem(c, *this, std::move(out), from, std::move(s)));
      }
      if (!keepGoing(c, out, from, s.outcome())) break;
    }
    return Step<V>::of(finish(std::move(out)));
  }
  // Takes one attempt's outcome; false when the repetition is over.
  static bool keepGoing(Context& c, V& out, std::int64_t from, std::optional<T>& r) {
    if (!r) {
      c.pos = from;
      return false;
    }
    out.push_back(std::move(*r));
    return c.pos != from;
  }
  std::optional<V> finish(V out) const {
    if (out.size() < min) return failure<V>();
    return std::optional<V>(std::move(out));
  }
  PELLAM_COROUTINE static Task<V> awaitItem(Context& c, const ManyNode& self, V out,
                                            std::int64_t from, Step<T> s) {
    while (true) {
      std::optional<T> r;
      {
        MarkGuard keep(c, from);
        r = co_await s;
      }
      if (!keepGoing(c, out, from, r)) break;
      from = c.pos;
      s = self.p->start(c);
    }
    co_return self.finish(std::move(out));
  }
};

template <class T>
struct NamedNode final : Node<T> {
  std::string name;
  NodePtr<T> p;
  NamedNode(std::string n, NodePtr<T> parser) : name(std::move(n)), p(std::move(parser)) {
    this->fastKind = this->p->fastKind;
    this->fastOnlyAtEnd = this->p->fastOnlyAtEnd;
  }

  // A failure is reported by the general run, which names it.
  FastStep runFast(const unsigned char* at, FastInput& in, std::optional<T>& out) const override {
    return p->runFast(at, in, out);
  }

  Step<T> start(Context& c) const override {
    Step<T> s = p->start(c);
    if (!s.ready()) return Step<T>::pending(awaitNamed(c, *this, std::move(s)));
    if (!s.outcome()) c.failContexts.push_back(name);
    return s;
  }
  PELLAM_COROUTINE static Task<T> awaitNamed(Context& c, const NamedNode& self, Step<T> s) {
    std::optional<T> r = co_await s;
    if (!r) c.failContexts.push_back(self.name);
    co_return r;
  }
};

// How deeply a recursive parser may nest. Starting a level costs a dozen
// machine stack frames or so, so input nested deeper fails instead of
// overflowing the stack. The depth counts levels begun and not finished,
// suspended ones too, so that where input fails does not depend on how it
// was cut into chunks.
inline constexpr int kMaxRecursionDepth = 256;

// Stands for the parser being defined by `recursive`; refers to it weakly so
// that the definition does not own itself.
template <class T>
struct ForwardNode final : Node<T> {
  std::weak_ptr<const Node<T>> target;
  Step<T> start(Context& c) const override {
    NodePtr<T> t = target.lock();
    if (!t) throw std::logic_error("recursive: parser used after its definition was destroyed");
    if (c.recursionDepth >= kMaxRecursionDepth) {
      c.fail("recursive: input nested too deeply");
      return Step<T>::failed();
    }
    // The level ends when its step is ready, now or once resumed.
    struct Level {
      int& depth;
      bool open = true;
      ~Level() {
        if (open) --depth;
      }
    } level{++c.recursionDepth};
    Step<T> s = t->start(c);
    if (s.ready()) return s;
    Task<T> rest = awaitLevel(c, std::move(s));
    level.open = false;
    return Step<T>::pending(std::move(rest));
  }
  PELLAM_COROUTINE static Task<T> awaitLevel(Context& c, Step<T> s) {
    std::optional<T> r = co_await s;
    --c.recursionDepth;
    co_return r;
  }
};

// Owns the definition; the forward node inside refers back to `body`.
template <class T>
struct RecursiveNode final : Node<T> {
  NodePtr<T> body;
  std::shared_ptr<const Node<T>> keepForward;
  Step<T> start(Context& c) const override { return body->start(c); }
};

}  // namespace Parse::detail

// a then b, the value of b; fails where either fails.
template <class A, class B>
Parser<B> operator>>(const Parser<A>& a, const Parser<B>& b) {
  using N = Parse::detail::SeqNode<A, B, Parse::detail::KeepSecond>;
  return Parser<B>(std::make_shared<const N>(a.node(), b.node(), Parse::detail::KeepSecond{}));
}

// a then b, the value of a; fails where either fails.
template <class A, class B>
Parser<A> operator<<(const Parser<A>& a, const Parser<B>& b) {
  using N = Parse::detail::SeqNode<A, B, Parse::detail::KeepFirst>;
  return Parser<A>(std::make_shared<const N>(a.node(), b.node(), Parse::detail::KeepFirst{}));
}

// a, or else b from where a began; fails with b's failure.
template <class T>
Parser<T> operator|(const Parser<T>& a, const Parser<T>& b) {
  return Parser<T>(std::make_shared<const Parse::detail::AltNode<T>>(a.node(), b.node()));
}

namespace Parse {

// value, consuming nothing; never fails.
template <class T>
Parser<T> pure(T value) {
  return Parser<T>(std::make_shared<const detail::PureNode<T>>(std::move(value)));
}

// Always fails with message, consuming nothing.
template <class T>
Parser<T> fail(std::string message) {
  return Parser<T>(std::make_shared<const detail::FailNode<T>>(std::move(message)));
}

// a then b, both values.
template <class A, class B>
Parser<std::pair<A, B>> both(const Parser<A>& a, const Parser<B>& b) {
  using N = detail::SeqNode<A, B, detail::KeepBoth>;
  return Parser<std::pair<A, B>>(std::make_shared<const N>(a.node(), b.node(), detail::KeepBoth{}));
}

// The first alternative that succeeds; fails when none does (an empty list
// always fails).
template <class T>
Parser<T> choice(std::vector<Parser<T>> alternatives) {
  if (alternatives.empty()) return fail<T>("choice: no alternative");
  Parser<T> p = alternatives.back();
  for (std::size_t i = alternatives.size() - 1; i-- > 0;) p = alternatives[i] | p;
  return p;
}

// Zero or more p; never fails.
template <class T>
Parser<std::vector<T>> many(const Parser<T>& p) {
  return Parser<std::vector<T>>(std::make_shared<const detail::ManyNode<T>>(p.node(), 0));
}

// One or more p; fails where the first p fails.
template <class T>
Parser<std::vector<T>> many1(const Parser<T>& p) {
  return Parser<std::vector<T>>(std::make_shared<const detail::ManyNode<T>>(p.node(), 1));
}

// One or more p separated by separator (a separator not followed by p is
// left unconsumed).
template <class T, class S>
Parser<std::vector<T>> sepBy1(const Parser<T>& p, const Parser<S>& separator) {
  return both(p, many(separator >> p)).map([](std::pair<T, std::vector<T>> items) {
    std::vector<T> out;
    out.reserve(items.second.size() + 1);
    out.push_back(std::move(items.first));
    for (T& x : items.second) out.push_back(std::move(x));
    return out;
  });
}

// Zero or more p separated by separator; never fails.
template <class T, class S>
Parser<std::vector<T>> sepBy(const Parser<T>& p, const Parser<S>& separator) {
  return sepBy1(p, separator) | pure(std::vector<T>());
}

// p, or else otherwise without consuming anything; never fails.
template <class T>
Parser<T> option(T otherwise, const Parser<T>& p) {
  return p | pure(std::move(otherwise));
}

// p; a failure inside it lists name among its contexts.
template <class T>
Parser<T> named(std::string name, const Parser<T>& p) {
  return Parser<T>(std::make_shared<const detail::NamedNode<T>>(std::move(name), p.node()));
}

// A parser that refers to itself: build(self) gives its definition, in which
// `self` may be used anywhere (but not kept beyond the returned parser).
template <class T, class Build>
Parser<T> recursive(Build build) {
  auto forward = std::make_shared<detail::ForwardNode<T>>();
  Parser<T> self{detail::NodePtr<T>(forward)};
  Parser<T> body = build(self);
  forward->target = body.node();
  auto owner = std::make_shared<detail::RecursiveNode<T>>();
  owner->body = body.node();
  owner->keepForward = forward;
  return Parser<T>(detail::NodePtr<T>(std::move(owner)));
}

}  // namespace Parse

}  // namespace Pellam

#pragma GCC visibility pop
