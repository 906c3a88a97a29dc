// Parsers of bytes: single bytes, literals, runs, and the ends of lines and
// of input.
//
// None of these consumes anything when it fails. The ones that return byte
// strings return slices of the input (no copy). Predicates are called on one
// byte at a time and may be called again on the same byte after a suspension.
#pragma once
#pragma GCC visibility push(default)

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <pellam/Parse/ParserCore.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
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
  ByteNode(Accept a, std::string m) : accept(std::move(a)), message(std::move(m)) {}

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

struct PeekNode final : PrimitiveNode<PeekNode, std::optional<std::uint8_t>, Cursor> {
  Cursor init(const Context& c) const { return {c.pos, c.pos}; }
  Scan scan(Cursor&, Context& c) const {
    return c.available() > 0 || c.complete ? Scan::Done : Scan::More;
  }
  std::optional<std::uint8_t> result(Cursor&, Context& c) const {
    if (c.available() == 0) return std::nullopt;
    return *c.at(c.pos);
  }
};

struct LiteralState {
  std::int64_t start;
  std::int64_t matched;
};

struct LiteralNode final : PrimitiveNode<LiteralNode, ByteString, LiteralState> {
  ByteString literal;
  std::string message;
  explicit LiteralNode(ByteString s)
      : literal(std::move(s)), message("expected \"" + literal.toString() + "\"") {}

  LiteralState init(const Context& c) const { return {c.pos, 0}; }
  Scan scan(LiteralState& st, Context& c) const {
    const std::int64_t n = literal.size();
    std::int64_t have = std::min(n - st.matched, c.limit - (st.start + st.matched));
    if (have > 0 && std::memcmp(c.at(st.start + st.matched), literal.data() + st.matched,
                                static_cast<std::size_t>(have)) != 0) {
      c.fail(message);
      return Scan::Fail;
    }
    st.matched += have;
    if (st.matched == n) return Scan::Done;
    if (!c.complete) return Scan::More;
    c.fail(message);
    return Scan::Fail;
  }
  ByteString result(LiteralState&, Context& c) const {
    c.pos += literal.size();
    return literal;
  }
};

struct TakeNode final : PrimitiveNode<TakeNode, ByteString, Cursor> {
  std::int64_t n;
  explicit TakeNode(std::int64_t n) : n(n) {}
  Cursor init(const Context& c) const { return {c.pos, c.pos}; }
  Scan scan(Cursor&, Context& c) const { return c.available() >= n ? Scan::Done : needMore(c); }
  ByteString result(Cursor& st, Context& c) const {
    c.pos = st.start + n;
    return c.slice(st.start, c.pos);
  }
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
      : accept(std::move(a)), min1(m), message(std::move(msg)) {}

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

struct EndOfLineNode final : PrimitiveNode<EndOfLineNode, Unit, Cursor> {
  Cursor init(const Context& c) const { return {c.pos, c.pos}; }
  Scan scan(Cursor& st, Context& c) const {
    if (c.available() == 0) return needMore(c);
    unsigned char b = *c.at(c.pos);
    if (b == '\n') {
      st.cursor = c.pos + 1;
      return Scan::Done;
    }
    if (b == '\r') {
      if (c.available() < 2) return needMore(c);
      if (*c.at(c.pos + 1) == '\n') {
        st.cursor = c.pos + 2;
        return Scan::Done;
      }
    }
    c.fail("expected end of line");
    return Scan::Fail;
  }
  Unit result(Cursor& st, Context& c) const {
    c.pos = st.cursor;
    return {};
  }
};

// AtEnd: the parser of "is the input over?"; EndOfInput fails when it is not.
template <bool Require>
struct EndNode final
    : PrimitiveNode<EndNode<Require>, std::conditional_t<Require, Unit, bool>, Cursor> {
  using Result = std::conditional_t<Require, Unit, bool>;
  Cursor init(const Context& c) const { return {c.pos, c.pos}; }
  Scan scan(Cursor&, Context& c) const {
    if (c.available() == 0 && !c.complete) return Scan::More;
    if (Require && c.available() > 0) {
      c.fail("expected end of input");
      return Scan::Fail;
    }
    return Scan::Done;
  }
  Result result(Cursor&, Context& c) const {
    if constexpr (Require) {
      return Unit{};
    } else {
      return c.available() == 0;
    }
  }
};

inline std::string showByte(std::uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return std::string("'") + static_cast<char>(b) + "'";
  static const char* hex = "0123456789ABCDEF";
  return std::string("0x") + hex[b >> 4] + hex[b & 15];
}

inline bool isAsciiSpace(std::uint8_t b) noexcept { return b == ' ' || (b >= '\t' && b <= '\r'); }

template <class T, class N, class... A>
Parser<T> make(A&&... args) {
  return Parser<T>(std::make_shared<const N>(std::forward<A>(args)...));
}

}  // namespace detail

// The byte b.
inline Parser<std::uint8_t> byte(std::uint8_t b) {
  auto is = [b](std::uint8_t x) { return x == b; };
  return detail::make<std::uint8_t, detail::ByteNode<decltype(is)>>(
      is, "expected byte " + detail::showByte(b));
}

// Any one byte.
inline Parser<std::uint8_t> anyByte() {
  auto any = [](std::uint8_t) { return true; };
  return detail::make<std::uint8_t, detail::ByteNode<decltype(any)>>(any, "expected a byte");
}

// One byte for which pred(byte) is true.
template <class Pred>
Parser<std::uint8_t> satisfy(Pred pred) {
  return detail::make<std::uint8_t, detail::ByteNode<Pred>>(std::move(pred), "satisfy");
}

// The next byte without consuming it; std::nullopt at the end of input.
inline Parser<std::optional<std::uint8_t>> peekByte() {
  return detail::make<std::optional<std::uint8_t>, detail::PeekNode>();
}

// The bytes of s, in order.
inline Parser<ByteString> string(ByteString s) {
  return detail::make<ByteString, detail::LiteralNode>(std::move(s));
}

// Exactly n bytes.
inline Parser<ByteString> take(std::int64_t n) {
  if (n < 0) throw std::invalid_argument("take: negative count " + std::to_string(n));
  return detail::make<ByteString, detail::TakeNode>(n);
}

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
inline Parser<ByteString> takeRest() {
  return takeWhile([](std::uint8_t) { return true; });
}

// Skips the longest run of bytes satisfying pred (possibly empty); never fails.
template <class Pred>
Parser<Unit> skipWhile(Pred pred) {
  return detail::make<Unit, detail::RunNode<Pred, false>>(std::move(pred), false, "");
}

// ASCII white space: space, \t, \n, \v, \f, \r.
inline Parser<Unit> skipSpace() {
  return skipWhile([](std::uint8_t b) { return detail::isAsciiSpace(b); });
}

// "\n" or "\r\n".
inline Parser<Unit> endOfLine() { return detail::make<Unit, detail::EndOfLineNode>(); }

// Succeeds only at the end of input.
inline Parser<Unit> endOfInput() { return detail::make<Unit, detail::EndNode<true>>(); }

// Whether the end of input has been reached; never fails.
inline Parser<bool> atEnd() { return detail::make<bool, detail::EndNode<false>>(); }

}  // namespace Pellam::Parse

#pragma GCC visibility pop
