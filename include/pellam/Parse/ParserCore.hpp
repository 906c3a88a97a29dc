// Parser<T>: an incremental parser over byte strings, and its two entry
// points.
//
//   parse(p, chunk)  starts p on a first chunk of input;
//   feed(r, chunk)   gives a partial result more input; an empty chunk says
//                    the input has ended. Feeding a finished result (done or
//                    failure) an empty chunk leaves it as it was; a non-empty
//                    chunk is appended to its leftover.
//
// A ParseResult<T> is one of, in this order:
//   ParseFailure  the unconsumed input from where the failure happened, the
//                 contexts (names given with `named`, outermost first) and a
//                 message;
//   ParsePartial  the parser stopped at the end of the input so far and waits;
//   ParseDone     the unconsumed input and the value.
// A partial result continues exactly where it stopped (nothing already parsed
// is parsed again), and the input fed so far is not copied again on each feed.
// Leftovers and the byte strings parsers return share the input's storage.
//
// Ownership: a Parser is an immutable, shareable description (copies are
// cheap and share it); it may be used by any number of runs on any threads at
// once. A ParsePartial is move-only: feeding it consumes it. A result may move
// to another thread, but each run is used by one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <memory>
#include <optional>
#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Parse/detail/FastScan.hpp>
#include <pellam/Parse/detail/Task.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Pellam {

// A parser of values of T (see above); copies share it.
template <class T>
class Parser {
 public:
  using value_type = T;  // the type of the values it parses

  // The parser that runs `node`; the combinators make the nodes.
  explicit Parser(Parse::detail::NodePtr<T> node) noexcept : node_(std::move(node)) {}

  // The node it runs.
  const Parse::detail::NodePtr<T>& node() const noexcept { return node_; }

  // The parser whose value is f(value of this one).
  template <class F>
  auto map(F f) const;
  // Runs this parser, then the parser f(value) returns.
  template <class F>
  auto bind(F f) const;

 private:
  Parse::detail::NodePtr<T> node_;
};

// A failed run (see above).
struct ParseFailure {
  ByteString _leftover;                // the unconsumed input from where it failed
  std::vector<std::string> _contexts;  // the names given with `named`, outermost first
  std::string _message;                // what failed
  // Equal when all three fields are.
  friend bool operator==(const ParseFailure&, const ParseFailure&) = default;
};

// A finished run (see above).
template <class T>
struct ParseDone {
  ByteString _leftover;  // the unconsumed input
  T _value;              // the value parsed
};

namespace Parse::detail {

template <class T>
class Driver;

// One run: declared so that its frames die first, then the context they
// were allocated from, then the parser nodes they refer to.
template <class T>
struct Run {
  NodePtr<T> parser;
  ContextHandle ctx;
  Task<T> root;
};

}  // namespace Parse::detail

// A run waiting for more input (see above); feed consumes it.
template <class T>
class ParsePartial {
 public:
  // Move-only: a run goes on in one place.
  ParsePartial(ParsePartial&&) noexcept = default;
  // As the move constructor, into a result that already exists.
  ParsePartial& operator=(ParsePartial&&) noexcept = default;

  // How many bytes the run holds for possible backtracking (for diagnostics).
  std::int64_t buffered() const noexcept { return run_.ctx->limit - run_.ctx->base; }

 private:
  template <class U>
  friend class Parse::detail::Driver;
  explicit ParsePartial(Parse::detail::Run<T> run) noexcept : run_(std::move(run)) {}
  Parse::detail::Run<T> run_;
};

// What parse and feed return: a failure, a partial or a finished run.
template <class T>
using ParseResult = std::variant<ParseFailure, ParsePartial<T>, ParseDone<T>>;

namespace Parse {

namespace detail {

template <class T>
class Driver {
 public:
  static ParseResult<T> parse(const Parser<T>& p, ByteString input) {
    Run<T> run{p.node(), acquireContext(), {}};
    run.ctx->begin(std::move(input));
    ActiveRun active(*run.ctx);
    Step<T> s = run.parser->start(*run.ctx);
    if (s.ready()) return settle(*run.ctx, std::move(s.outcome()));
    run.root = root(*run.ctx, std::move(s));
    run.root.resume();
    return afterResume(std::move(run));
  }

  static ParseResult<T> feed(ParseResult<T> r, const ByteString& more) {
    if (auto* partial = std::get_if<ParsePartial<T>>(&r)) {
      Run<T> run = std::move(partial->run_);
      Context& c = *run.ctx;
      ActiveRun active(c);
      if (more.empty()) {
        c.complete = true;
      } else {
        c.append(more);
      }
      std::exchange(c.suspended, {}).resume();
      return afterResume(std::move(run));
    }
    if (!more.empty()) {
      std::visit(
          [&](auto& x) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(x)>, ParsePartial<T>>) {
              x._leftover = ByteString::append(x._leftover, more);
            }
          },
          r);
    }
    return r;
  }

  // The start used by the stream drivers: runs p over the input begun in c,
  // a context the caller keeps from one run to the next. A ready step is the
  // outcome (std::nullopt: a failure, whose details stay in c) and the
  // context still holds the input: no result is built, nothing allocated.
  // A pending one goes to suspend.
  static Step<T> startIn(Context& c, const Parser<T>& p) {
    try {
      ActiveRun active(c);
      return p.node()->start(c);
    } catch (...) {
      c.reset();
      throw;
    }
  }

  // The partial result of a run whose start is waiting for input; the
  // context moves into it.
  [[gnu::noinline]] static ParseResult<T> suspend(ContextHandle ctx, const Parser<T>& p,
                                                  Step<T> s) {
    Run<T> run{p.node(), std::move(ctx), {}};
    ActiveRun active(*run.ctx);
    run.root = root(*run.ctx, std::move(s));
    run.root.resume();
    return afterResume(std::move(run));
  }

  // The failure result of a run that finished in its context.
  [[gnu::noinline]] static ParseResult<T> failureIn(Context& c) { return settle(c, std::nullopt); }

 private:
  PELLAM_COROUTINE static Task<T> root(Context&, Step<T> s) { co_return co_await s; }

  static ParseResult<T> afterResume(Run<T> run) {
    if (!run.root.done())
      return ParseResult<T>(std::in_place_index<1>, ParsePartial<T>(std::move(run)));
    std::optional<T> outcome = run.root.take();
    return settle(*run.ctx, std::move(outcome));
  }

  static ParseResult<T> settle(Context& c, std::optional<T> outcome) {
    if (outcome) {
      return ParseResult<T>(std::in_place_index<2>,
                            ParseDone<T>{c.slice(c.pos, c.limit), std::move(*outcome)});
    }
    ParseFailure f{c.slice(c.failPos, c.limit), {}, std::string(c.failMessage)};
    f._contexts.reserve(c.failContexts.size());
    for (std::size_t i = c.failContexts.size(); i-- > 0;)
      f._contexts.emplace_back(c.failContexts[i]);
    return ParseResult<T>(std::in_place_index<0>, std::move(f));
  }
};

template <class T, class F>
struct MapNode final : Node<std::invoke_result_t<const F&, T&&>> {
  using U = std::invoke_result_t<const F&, T&&>;
  NodePtr<T> p;
  F f;
  // A map of a decimal integer runs the integer's fast run inline.
  FastShape integer = FastShape::Other;
  MapNode(NodePtr<T> parser, F fn) : p(std::move(parser)), f(std::move(fn)) {
    if (p->fastKind != FastKind::None) this->fastKind = FastKind::Calls;
    this->fastOnlyAtEnd = p->fastOnlyAtEnd;
    if constexpr (std::is_integral_v<T>) {
      if (p->fastShape == FastShape::Decimal || p->fastShape == FastShape::SignedDecimal)
        integer = p->fastShape;
    }
  }

  FastStep runFast(const unsigned char* at, FastInput& in, std::optional<U>& out) const override {
    if constexpr (std::is_integral_v<T>) {
      if (integer != FastShape::Other) return mapInteger(at, at, in, out);
    }
    std::optional<T> v;
    const FastStep s = p->runFast(at, in, v);
    if (s.r != Fast::Done) return s;
    in.commit(s.p);
    out.emplace(f(std::move(*v)));
    return s;
  }

  FastStep runFastAfterSpace(const unsigned char* const from, FastInput& in,
                             std::optional<U>& out) const override {
    if constexpr (std::is_integral_v<T>) {
      if (integer != FastShape::Other) {
        const unsigned char* const at = skipAsciiSpace(from, in.end);
        if (at == in.end) return {from, Fast::Unknown};
        return mapInteger(from, at, in, out);
      }
    }
    return Node<U>::runFastAfterSpace(from, in, out);
  }

  // The integer at `at`, mapped; a step that is not Done gives back from.
  [[gnu::always_inline]] FastStep mapInteger(const unsigned char* from, const unsigned char* at,
                                             FastInput& in, std::optional<U>& out) const {
    T v;
    const FastStep s = integer == FastShape::SignedDecimal ? scanInteger<T, true>(at, in.end, v)
                                                           : scanInteger<T, false>(at, in.end, v);
    if (s.r != Fast::Done) return {from, s.r};
    in.commit(s.p);
    out.emplace(f(std::move(v)));
    return s;
  }

  Step<U> start(Context& c) const override {
    Step<T> s = p->start(c);
    if (!s.ready()) return Step<U>::pending(resume(c, *this, std::move(s)));
    if (!s.outcome()) return Step<U>::failed();
    return Step<U>::ok(f(std::move(*s.outcome())));
  }
  PELLAM_COROUTINE static Task<U> resume(Context&, const MapNode& self, Step<T> s) {
    std::optional<T> r = co_await s;
    if (!r) co_return failure<U>();
    co_return self.f(std::move(*r));
  }
};

template <class T>
struct ParserValue;
template <class T>
struct ParserValue<Parser<T>> {
  using type = T;
};

template <class T, class F>
struct BindNode final
    : Node<typename ParserValue<std::decay_t<std::invoke_result_t<const F&, T&&>>>::type> {
  using Q = std::decay_t<std::invoke_result_t<const F&, T&&>>;
  using U = typename ParserValue<Q>::type;
  NodePtr<T> p;
  F f;
  BindNode(NodePtr<T> parser, F fn) : p(std::move(parser)), f(std::move(fn)) {}

  Step<U> start(Context& c) const override {
    Step<T> s = p->start(c);
    if (!s.ready()) return Step<U>::pending(resume(c, *this, std::move(s)));
    if (!s.outcome()) return Step<U>::failed();
    Q next = f(std::move(*s.outcome()));
    Step<U> t = next.node()->start(c);
    if (t.ready()) {
      // The failure's texts may belong to `next`, which dies here.
      if (!t.outcome()) c.ownFailure();
      return t;
    }
    // The frame of `t` refers to the node of `next`: keep it alive.
    return Step<U>::pending(hold(c, std::move(next), std::move(t)));
  }
  PELLAM_COROUTINE static Task<U> resume(Context& c, const BindNode& self, Step<T> s) {
    std::optional<T> r = co_await s;
    if (!r) co_return failure<U>();
    Q next = self.f(std::move(*r));
    std::optional<U> u = co_await next.node()->start(c);
    if (!u) c.ownFailure();  // before `next` dies
    co_return u;
  }
  // Runs the step of a parser made by f, keeping the parser alive until the
  // step is over, and its failure's texts after that.
  PELLAM_COROUTINE static Task<U> hold(Context& c, Q next, Step<U> t) {
    (void)next;
    std::optional<U> r = co_await t;
    if (!r) c.ownFailure();
    co_return r;
  }
};

}  // namespace detail

// Starts p on a first chunk of input.
template <class T>
ParseResult<T> parse(const Parser<T>& p, ByteString input) {
  return detail::Driver<T>::parse(p, std::move(input));
}

// Gives a result more input; an empty chunk ends the input.
template <class T>
ParseResult<T> feed(ParseResult<T> r, const ByteString& more) {
  return detail::Driver<T>::feed(std::move(r), more);
}

// Runs p over all of `input` (the input ends there).
template <class T>
ParseResult<T> parseOnly(const Parser<T>& p, ByteString input) {
  ParseResult<T> r = parse(p, std::move(input));
  if (r.index() == 1) r = feed(std::move(r), ByteString());
  return r;
}

}  // namespace Parse

template <class T>
template <class F>
auto Parser<T>::map(F f) const {
  using Node = Parse::detail::MapNode<T, F>;
  using U = typename Node::U;
  return Parser<U>(std::make_shared<const Node>(node_, std::move(f)));
}

template <class T>
template <class F>
auto Parser<T>::bind(F f) const {
  using Node = Parse::detail::BindNode<T, F>;
  using U = typename Node::U;
  return Parser<U>(std::make_shared<const Node>(node_, std::move(f)));
}

}  // namespace Pellam

#pragma GCC visibility pop
