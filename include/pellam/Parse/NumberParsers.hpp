// Parsers of numbers written in ASCII.
//
//   decimal<T>()  one or more digits, as an unsigned value of the integer type T;
//                 a value that does not fit in T is a failure, not a wrap-around
//   signed_(p)    an optional '+' or '-' followed by p (named so because
//                 `signed` is a keyword); the value is negated after '-'.
//                 Over decimal<T>() every value of T parses, both limits
//                 included ("-128" for int8_t, "-0" for unsigned types), and
//                 one that does not fit fails ("-1" for unsigned types);
//                 over another parser, a value whose negation does not fit
//                 T fails.
//   double_()     [+-]digits[.digits][(e|E)[+-]digits], read with the
//                 shortest-round-trip conversion of <charconv>; a '.' or an
//                 exponent marker not followed by digits is left unconsumed.
//                 Magnitudes beyond double's range give +-infinity or +-0.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <limits>
#include <optional>
#include <pellam/Parse/ByteParsers.hpp>
#include <pellam/Parse/detail/FastScan.hpp>
#include <type_traits>

namespace Pellam::Parse {

namespace detail {

template <class T>
struct IntegerState {
  using U = std::make_unsigned_t<T>;
  std::int64_t start;   // where the number begins (its sign, if any)
  std::int64_t digits;  // where its digits begin (-1: the sign is not read yet)
  std::int64_t cursor;
  U magnitude;
  bool negative;
};

// Digits as an integer of type T, with an optional sign in front when
// Signed. The magnitude is accumulated in the unsigned type of the same
// width and checked against the limit of the sign read, so both ends of T
// are reachable (-128 for an 8-bit T) and nothing beyond them is; for an
// unsigned T the only negative value is -0. Failures are reported where the
// digits begin, after the sign.
template <class T, bool Signed>
struct IntegerNode final : PrimitiveNode<IntegerNode<T, Signed>, T, IntegerState<T>> {
  using State = IntegerState<T>;
  using U = typename State::U;
  static constexpr U kMaxPositive = static_cast<U>(std::numeric_limits<T>::max());
  static constexpr U kMaxNegative =
      std::is_signed_v<T> ? static_cast<U>(kMaxPositive + 1) : static_cast<U>(0);

  IntegerNode() noexcept {
    this->fastKind = FastKind::Pure;
    this->fastShape = Signed ? FastShape::SignedDecimal : FastShape::Decimal;
  }

  // The number within one chunk (scanInteger).
  FastStep runFast(const unsigned char* const from, FastInput& in,
                   std::optional<T>& out) const override {
    T v;
    const FastStep s = scanInteger<T, Signed>(from, in.end, v);
    if (s.r == Fast::Done) out = v;
    return s;
  }

  State init(const Context& c) const { return {c.pos, Signed ? -1 : c.pos, c.pos, U(0), false}; }

  static Scan failAt(Context& c, std::int64_t where, const char* message) {
    c.fail(message);
    c.failPos = where;
    return Scan::Fail;
  }

  Scan scan(State& st, Context& c) const {
    if constexpr (Signed) {
      if (st.digits < 0) {
        if (c.limit == st.start) {
          if (!c.complete) return Scan::More;
          return failAt(c, st.start, "not enough input");
        }
        const unsigned char b = *c.at(st.start);
        st.negative = b == '-';
        st.digits = st.cursor = st.start + ((b == '-' || b == '+') ? 1 : 0);
      }
    }
    const U limit = Signed && st.negative ? kMaxNegative : kMaxPositive;  // a constant for decimal
    const unsigned char* p = c.at(st.cursor);
    const unsigned char* end = c.at(c.limit);
    U v = st.magnitude;
    // While fewer than digits10 digits have been taken, the next one cannot
    // overflow U: no checks on that stretch (it is most numbers).
    bool atNonDigit = false;
    constexpr std::int64_t safe = std::numeric_limits<T>::digits10;
    if (const std::int64_t taken = st.cursor - st.digits; taken < safe) {
      const std::int64_t room = end - p;
      const unsigned char* stop = p + (room < safe - taken ? room : safe - taken);
      for (; p != stop; ++p) {
        unsigned d = static_cast<unsigned>(*p) - '0';
        if (d > 9) {
          atNonDigit = true;
          break;
        }
        v = static_cast<U>(v * U(10) + static_cast<U>(d));
      }
      if (v > limit) return outOfRange(c, st);
    }
    for (; !atNonDigit && p != end; ++p) {
      unsigned d = static_cast<unsigned>(*p) - '0';
      if (d > 9) break;
      if (__builtin_mul_overflow(v, U(10), &v) || __builtin_add_overflow(v, U(d), &v) ||
          v > limit) {
        return outOfRange(c, st);
      }
    }
    st.magnitude = v;
    st.cursor = c.limit - (end - p);
    if (p == end && !c.complete) return Scan::More;
    if (st.cursor == st.digits) {
      return failAt(c, st.digits, p == end ? "not enough input" : "decimal: expected a digit");
    }
    return Scan::Done;
  }
  static Scan outOfRange(Context& c, const State& st) {
    if (!st.negative) return failAt(c, st.digits, "decimal: number too large");
    if (std::is_unsigned_v<T>)
      return failAt(c, st.digits, "decimal: negative number for an unsigned type");
    return failAt(c, st.digits, "decimal: number too small");
  }
  T result(State& st, Context& c) const {
    c.pos = st.cursor;
    // Conversion to T is modular, so 0 - |min| gives min itself.
    return static_cast<T>(Signed && st.negative ? static_cast<U>(U(0) - st.magnitude)
                                                : st.magnitude);
  }
};

template <class T>
using DecimalNode = IntegerNode<T, false>;

// The negation of a value of T, or std::nullopt when T cannot hold it.
template <class T>
std::optional<T> negated(T x) {
  if constexpr (std::is_integral_v<T>) {
    T r;
    if (__builtin_sub_overflow(T(0), x, &r)) return std::nullopt;
    return r;
  } else {
    return -x;
  }
}

// signed_ over any parser: a sign, then p, whose value is negated after '-'
// (and fails when its negation does not fit T). signed_ over decimal uses
// IntegerNode instead, which reaches the negative limit.
template <class T>
struct SignedNode final : Node<T> {
  NodePtr<T> p;
  explicit SignedNode(NodePtr<T> parser) : p(std::move(parser)) {
    if (p->fastKind == FastKind::Pure) this->fastKind = FastKind::Pure;
  }

  FastStep runFast(const unsigned char* const from, FastInput& in,
                   std::optional<T>& out) const override {
    if (from == in.end) return {from, Fast::Unknown};
    const bool negative = *from == '-';
    FastStep s = p->runFast(negative || *from == '+' ? from + 1 : from, in, out);
    if (s.r == Fast::Done && negative) {
      out = negated(*out);
      if (!out) s.r = Fast::Failed;
    }
    if (s.r != Fast::Done) s.p = from;
    return s;
  }

  Step<T> start(Context& c) const override {
    if (c.available() == 0 && !c.complete) return Step<T>::pending(awaitSign(c, *this));
    return afterSign(c);
  }
  static bool applySign(Context& c, bool negative, std::int64_t at, std::optional<T>& r) {
    if (!negative || !r) return true;
    r = negated(*r);
    if (r) return true;
    c.fail("signed: the negated number does not fit its type");
    c.failPos = at;
    return false;
  }
  Step<T> afterSign(Context& c) const {
    bool negative = false;
    if (c.available() > 0 && (*c.at(c.pos) == '-' || *c.at(c.pos) == '+')) {
      negative = *c.at(c.pos) == '-';
      ++c.pos;
    }
    const std::int64_t at = c.pos;
    Step<T> s = p->start(c);
    if (!s.ready()) return Step<T>::pending(awaitValue(c, negative, at, std::move(s)));
    if (!applySign(c, negative, at, s.outcome())) return Step<T>::failed();
    return s;
  }
  PELLAM_COROUTINE static Task<T> awaitSign(Context& c, const SignedNode& self) {
    co_await NeedInput{c};
    co_return co_await self.afterSign(c);
  }
  PELLAM_COROUTINE static Task<T> awaitValue(Context& c, bool negative, std::int64_t at,
                                             Step<T> s) {
    std::optional<T> r = co_await s;
    if (!applySign(c, negative, at, r)) co_return failure<T>();
    co_return r;
  }
};

}  // namespace detail

// One or more ASCII digits as a value of the integer type T.
template <class T = std::int64_t>
requires std::is_integral_v<T> Parser<T> decimal() {
  return detail::make<T, detail::DecimalNode<T>>();
}

// An optional sign, then p; '-' negates p's value.
template <class T>
Parser<T> signed_(const Parser<T>& p) {
  if constexpr (std::is_integral_v<T>) {
    if (dynamic_cast<const detail::DecimalNode<T>*>(p.node().get())) {
      return detail::make<T, detail::IntegerNode<T, true>>();
    }
  }
  return Parser<T>(std::make_shared<const detail::SignedNode<T>>(p.node()));
}

// A decimal floating-point number.
Parser<double> double_();

}  // namespace Pellam::Parse

#pragma GCC visibility pop
