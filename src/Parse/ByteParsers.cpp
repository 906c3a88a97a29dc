// The parsers of bytes that take no callable of the caller's: their nodes,
// state machines and coroutine frames are compiled here once.
#include <pellam/Parse/ByteParsers.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Pellam::Parse {

namespace detail {
namespace {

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
  explicit TakeNode(std::int64_t count) : n(count) {}
  Cursor init(const Context& c) const { return {c.pos, c.pos}; }
  Scan scan(Cursor&, Context& c) const { return c.available() >= n ? Scan::Done : needMore(c); }
  ByteString result(Cursor& st, Context& c) const {
    c.pos = st.start + n;
    return c.slice(st.start, c.pos);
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
  EndNode() noexcept {
    this->fastKind = FastKind::Pure;
    this->fastOnlyAtEnd = Require;
  }

  // Within a chunk the input is not over: the end is decided elsewhere.
  FastStep runFast(const unsigned char* p, FastInput& in,
                   std::optional<Result>& out) const override {
    if (p == in.end) return {p, Fast::Unknown};
    if constexpr (Require) {
      return {p, Fast::Failed};
    } else {
      out = false;
      return {p, Fast::Done};
    }
  }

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

std::string showByte(std::uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return std::string("'") + static_cast<char>(b) + "'";
  static const char* hex = "0123456789ABCDEF";
  return std::string("0x") + hex[b >> 4] + hex[b & 15];
}

}  // namespace
}  // namespace detail

Parser<std::uint8_t> byte(std::uint8_t b) {
  auto is = [b](std::uint8_t x) { return x == b; };
  return detail::make<std::uint8_t, detail::ByteNode<decltype(is)>>(
      is, "expected byte " + detail::showByte(b));
}

Parser<std::uint8_t> anyByte() {
  auto any = [](std::uint8_t) { return true; };
  return detail::make<std::uint8_t, detail::ByteNode<decltype(any)>>(any, "expected a byte");
}

Parser<std::optional<std::uint8_t>> peekByte() {
  return detail::make<std::optional<std::uint8_t>, detail::PeekNode>();
}

Parser<ByteString> string(ByteString s) {
  return detail::make<ByteString, detail::LiteralNode>(std::move(s));
}

Parser<ByteString> take(std::int64_t n) {
  if (n < 0) throw std::invalid_argument("take: negative count " + std::to_string(n));
  return detail::make<ByteString, detail::TakeNode>(n);
}

Parser<ByteString> takeRest() {
  return takeWhile([](std::uint8_t) { return true; });
}

Parser<Unit> skipSpace() {
  auto space = [](std::uint8_t b) { return detail::isAsciiSpace(b); };
  auto node = std::make_shared<detail::RunNode<decltype(space), false>>(space, false, "");
  node->fastShape = detail::FastShape::SkipSpace;  // a sequence after it runs it inline
  return Parser<Unit>(std::move(node));
}

Parser<Unit> endOfLine() { return detail::make<Unit, detail::EndOfLineNode>(); }

Parser<Unit> endOfInput() { return detail::make<Unit, detail::EndNode<true>>(); }

Parser<bool> atEnd() { return detail::make<bool, detail::EndNode<false>>(); }

}  // namespace Pellam::Parse
