// Parsers of numbers written in ASCII.
//
//   decimal<T>()  one or more digits, as an unsigned value of the integer type T;
//                 a value that does not fit in T is a failure, not a wrap-around
//   signed_(p)    an optional '+' or '-' followed by p (named so because
//                 `signed` is a keyword); the value is negated after '-'
//   double_()     [+-]digits[.digits][(e|E)[+-]digits], read with the
//                 shortest-round-trip conversion of <charconv>; a '.' or an
//                 exponent marker not followed by digits is left unconsumed.
//                 Magnitudes beyond double's range give +-infinity or +-0.
#pragma once
#pragma GCC visibility push(default)

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <pellam/Parse/ByteParsers.hpp>
#include <system_error>
#include <type_traits>

namespace Pellam::Parse {

namespace detail {

template <class T>
struct DecimalState {
  std::int64_t start;
  std::int64_t cursor;
  T value;
};

template <class T>
struct DecimalNode final : PrimitiveNode<DecimalNode<T>, T, DecimalState<T>> {
  DecimalState<T> init(const Context& c) const { return {c.pos, c.pos, T(0)}; }
  Scan scan(DecimalState<T>& st, Context& c) const {
    const unsigned char* p = c.at(st.cursor);
    const unsigned char* end = c.at(c.limit);
    T v = st.value;
    // While fewer than digits10 digits have been taken, the next one cannot
    // overflow: no checks on that stretch (it is most numbers).
    bool atNonDigit = false;
    constexpr std::int64_t safe = std::numeric_limits<T>::digits10;
    if (const std::int64_t taken = st.cursor - st.start; taken < safe) {
      const unsigned char* stop = p + std::min<std::int64_t>(end - p, safe - taken);
      for (; p != stop; ++p) {
        unsigned d = static_cast<unsigned>(*p) - '0';
        if (d > 9) {
          atNonDigit = true;
          break;
        }
        v = static_cast<T>(v * T(10) + static_cast<T>(d));
      }
    }
    for (; !atNonDigit && p != end; ++p) {
      unsigned d = static_cast<unsigned>(*p) - '0';
      if (d > 9) break;
      if (__builtin_mul_overflow(v, T(10), &v) || __builtin_add_overflow(v, T(d), &v)) {
        c.fail("decimal: number too large");
        return Scan::Fail;
      }
    }
    st.value = v;
    st.cursor = c.limit - (end - p);
    if (p == end && !c.complete) return Scan::More;
    if (st.cursor == st.start) {
      c.fail(p == end ? "not enough input" : "decimal: expected a digit");
      return Scan::Fail;
    }
    return Scan::Done;
  }
  T result(DecimalState<T>& st, Context& c) const {
    c.pos = st.cursor;
    return st.value;
  }
};

// The number syntax as a state machine; `accepted` is the end of the longest
// prefix that is a complete number.
struct DoubleState {
  enum Where : std::uint8_t { Start, Sign, Int, Dot, Frac, Exp, ExpSign, ExpDigits };
  std::int64_t start;
  std::int64_t cursor;
  std::int64_t accepted;
  Where where;
};

struct DoubleNode final : PrimitiveNode<DoubleNode, double, DoubleState> {
  DoubleState init(const Context& c) const { return {c.pos, c.pos, c.pos, DoubleState::Start}; }
  Scan scan(DoubleState& st, Context& c) const {
    using W = DoubleState;
    for (; st.cursor < c.limit; ++st.cursor) {
      const unsigned char b = *c.at(st.cursor);
      const bool digit = b >= '0' && b <= '9';
      const bool sign = b == '+' || b == '-';
      const bool exp = b == 'e' || b == 'E';
      switch (st.where) {
        case W::Start:
          if (sign)
            st.where = W::Sign;
          else if (digit)
            st.where = W::Int;
          else
            return noNumber(c);
          break;
        case W::Sign:
          if (!digit) return noNumber(c);
          st.where = W::Int;
          break;
        case W::Int:
          if (digit) break;
          if (b == '.')
            st.where = W::Dot;
          else if (exp)
            st.where = W::Exp;
          else
            return Scan::Done;
          break;
        case W::Dot:
          if (!digit) return Scan::Done;
          st.where = W::Frac;
          break;
        case W::Frac:
          if (digit) break;
          if (exp)
            st.where = W::Exp;
          else
            return Scan::Done;
          break;
        case W::Exp:
          if (sign)
            st.where = W::ExpSign;
          else if (digit)
            st.where = W::ExpDigits;
          else
            return Scan::Done;
          break;
        case W::ExpSign:
          if (!digit) return Scan::Done;
          st.where = W::ExpDigits;
          break;
        case W::ExpDigits:
          if (!digit) return Scan::Done;
          break;
      }
      if (digit) st.accepted = st.cursor + 1;
    }
    if (!c.complete) return Scan::More;
    if (st.accepted == st.start) return noNumber(c);
    return Scan::Done;
  }
  static Scan noNumber(Context& c) {
    c.fail("double: expected a number");
    return Scan::Fail;
  }
  double result(DoubleState& st, Context& c) const {
    c.pos = st.accepted;
    const char* first = reinterpret_cast<const char*>(c.at(st.start));
    const char* last = reinterpret_cast<const char*>(c.at(st.accepted));
    bool negative = *first == '-';
    if (*first == '+' || *first == '-') ++first;  // from_chars takes no sign of its own
    double v = 0;
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: the limit it tends to.
      const char* e = std::find_if(first, last, [](char ch) { return ch == 'e' || ch == 'E'; });
      bool tiny = e != last && e + 1 != last && e[1] == '-';
      v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    (void)end;
    return negative ? -v : v;
  }
};

template <class T>
struct SignedNode final : Node<T> {
  NodePtr<T> p;
  explicit SignedNode(NodePtr<T> p) : p(std::move(p)) {}

  Step<T> start(Context& c) const override {
    if (c.available() == 0 && !c.complete) return Step<T>::pending(awaitSign(c, *this));
    return afterSign(c);
  }
  Step<T> afterSign(Context& c) const {
    bool negative = false;
    if (c.available() > 0 && (*c.at(c.pos) == '-' || *c.at(c.pos) == '+')) {
      negative = *c.at(c.pos) == '-';
      ++c.pos;
    }
    Step<T> s = p->start(c);
    if (!s.ready()) return Step<T>::pending(awaitValue(c, negative, std::move(s)));
    if (negative && s.outcome()) *s.outcome() = static_cast<T>(-*s.outcome());
    return s;
  }
  PELLAM_COROUTINE static Task<T> awaitSign(Context& c, const SignedNode& self) {
    co_await NeedInput{c};
    co_return co_await self.afterSign(c);
  }
  PELLAM_COROUTINE static Task<T> awaitValue(Context&, bool negative, Step<T> s) {
    std::optional<T> r = co_await s;
    if (negative && r) *r = static_cast<T>(-*r);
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
  return Parser<T>(std::make_shared<const detail::SignedNode<T>>(p.node()));
}

// A decimal floating-point number.
inline Parser<double> double_() { return detail::make<double, detail::DoubleNode>(); }

}  // namespace Pellam::Parse

#pragma GCC visibility pop
