// Parsers of bytes: single bytes, literals, runs, and the ends of lines and
// of input.
//
// None of these consumes anything when it fails. The ones that return byte
// strings return slices of the input (no copy). Predicates are called on one
// byte at a time and may be called again on the same byte after a suspension.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <memory>
#include <optional>
#include <pellam/Parse/ParserCore.hpp>
#include <string>
#include <utility>

namespace Pellam::Parse {

namespace detail {

enum class Scan { Done, Fail, More };

// The frame of a primitive: its state machine `scan` runs over the bytes at
// hand and returns More (only while more input may come) to be called again
// after the next feed. State must have `start` (kept in the buffer while
// suspended).
template <class Derived, class T, class State>
struct PrimitiveNode : Node<T> {
  Step<T> start(Context& c) const final {
    const Derived& self = static_cast<const Derived&>(*this);
    State st = self.init(c);
    switch (self.scan(st, c)) {
      case Scan::Done:
        return Step<T>::ok(self.result(st, c));
      case Scan::Fail:
        return Step<T>::failed();
      case Scan::More:
        break;
    }
    return Step<T>::pending(resume(c, self, std::move(st)));
  }

  PELLAM_COROUTINE static Task<T> resume(Context& c, const Derived& self, State st) {
    MarkGuard keep(c, st.start);
    while (true) {
      co_await NeedInput{c};
      switch (self.scan(st, c)) {
        case Scan::Done:
          co_return self.result(st, c);
        case Scan::Fail:
          co_return failure<T>();
        case Scan::More:
          break;
      }
    }
  }
};

struct Cursor {
  std::int64_t start;
  std::int64_t cursor;
};

inline Scan needMore(Context& c) {
  if (!c.complete) return Scan::More;
  c.fail("not enough input");
  return Scan::Fail;
}

// One byte that `accept` takes; fails with `message` on any other.
template <class Accept>
struct ByteNode final : PrimitiveNode<ByteNode<Accept>, std::uint8_t, Cursor> {
  Accept accept;
  std::string message;
  ByteNode(Accept a, std::string m) : accept(std::move(a)), message(std::move(m)) {
    this->fastKind = FastKind::Pure;
  }

  FastStep runFast(const unsigned char* p, FastInput& in,
                   std::optional<std::uint8_t>& out) const override {
    if (p == in.end) return {p, Fast::Unknown};
    if (!accept(*p)) return {p, Fast::Failed};
    out = *p;
    return {p + 1, Fast::Done};
  }

  Cursor init(const Context& c) const { return {c.pos, c.pos}; }
  Scan scan(Cursor&, Context& c) const {
    if (c.available() == 0) return needMore(c);
    if (!accept(*c.at(c.pos))) {
      c.fail(message);
      return Scan::Fail;
    }
    return Scan::Done;
  }
  std::uint8_t result(Cursor&, Context& c) const { return *c.at(c.pos++); }
};

// The run of bytes `accept` takes, from the current position. Keep selects
// whether the run is returned (as a slice) or skipped; `min1` makes an empty
// run a failure.
template <class Accept, bool Keep>
struct RunNode final
    : PrimitiveNode<RunNode<Accept, Keep>, std::conditional_t<Keep, ByteString, Unit>, Cursor> {
  using Result = std::conditional_t<Keep, ByteString, Unit>;
  Accept accept;
  bool min1;
  std::string message;
  RunNode(Accept a, bool m, std::string msg)
      : accept(std::move(a)), min1(m), message(std::move(msg)) {
    this->fastKind = FastKind::Pure;
  }

  // A run that reaches the end of the chunk may go on in the next one.
  FastStep runFast(const unsigned char* p, FastInput& in,
                   std::optional<Result>& out) const override {
    const unsigned char* q = p;
    while (q != in.end && accept(*q)) ++q;
    if (q == in.end) return {p, Fast::Unknown};
    if (min1 && q == p) return {p, Fast::Failed};
    if constexpr (Keep) {
      out.emplace(in.chunk->slice(in.offset(p), q - p));
    } else {
      out.emplace();
    }
    return {q, Fast::Done};
  }

  Cursor init(const Context& c) const { return {c.pos, c.pos}; }
  Scan scan(Cursor& st, Context& c) const {
    const unsigned char* p = c.at(st.cursor);
    const unsigned char* end = c.at(c.limit);
    while (p != end && accept(*p)) ++p;
    st.cursor = c.limit - (end - p);
    if (p == end && !c.complete) return Scan::More;
    if (min1 && st.cursor == st.start) {
      c.fail(message);
      return Scan::Fail;
    }
    return Scan::Done;
  }
  Result result(Cursor& st, Context& c) const {
    c.pos = st.cursor;
    if constexpr (Keep) {
      return c.slice(st.start, st.cursor);
    } else {
      return Unit{};
    }
  }
};

template <class T, class N, class... A>
Parser<T> make(A&&... args) {
  return Parser<T>(std::make_shared<const N>(std::forward<A>(args)...));
}

}  // namespace detail

// The byte b.
Parser<std::uint8_t> byte(std::uint8_t b);

// Any one byte.
Parser<std::uint8_t> anyByte();

// One byte for which pred(byte) is true.
template <class Pred>
Parser<std::uint8_t> satisfy(Pred pred) {
  return detail::make<std::uint8_t, detail::ByteNode<Pred>>(std::move(pred), "satisfy");
}

// The next byte without consuming it; std::nullopt at the end of input.
Parser<std::optional<std::uint8_t>> peekByte();

// The bytes of s, in order.
Parser<ByteString> string(ByteString s);

// Exactly n bytes; throws std::invalid_argument when n is negative.
Parser<ByteString> take(std::int64_t n);

// The longest run of bytes satisfying pred (possibly empty).
template <class Pred>
Parser<ByteString> takeWhile(Pred pred) {
  return detail::make<ByteString, detail::RunNode<Pred, true>>(std::move(pred), false, "");
}

// The same, but at least one byte.
template <class Pred>
Parser<ByteString> takeWhile1(Pred pred) {
  return detail::make<ByteString, detail::RunNode<Pred, true>>(std::move(pred), true, "takeWhile1");
}

// The longest run of bytes not satisfying pred.
template <class Pred>
Parser<ByteString> takeTill(Pred pred) {
  auto notPred = [pred = std::move(pred)](std::uint8_t b) { return !pred(b); };
  return takeWhile(std::move(notPred));
}

// Everything up to the end of input.
Parser<ByteString> takeRest();

// Skips the longest run of bytes satisfying pred (possibly empty); never fails.
template <class Pred>
Parser<Unit> skipWhile(Pred pred) {
  return detail::make<Unit, detail::RunNode<Pred, false>>(std::move(pred), false, "");
}

// ASCII white space: space, \t, \n, \v, \f, \r.
Parser<Unit> skipSpace();

// "\n" or "\r\n".
Parser<Unit> endOfLine();

// Succeeds only at the end of input.
Parser<Unit> endOfInput();

// Whether the end of input has been reached; never fails.
Parser<bool> atEnd();

}  // namespace Pellam::Parse

#pragma GCC visibility pop
