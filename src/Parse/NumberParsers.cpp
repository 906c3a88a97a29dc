// The parser of floating-point numbers: its node, state machine and
// coroutine frame are compiled here once.
#include <pellam/Parse/NumberParsers.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace Pellam::Parse {

namespace detail {
namespace {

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

}  // namespace
}  // namespace detail

Parser<double> double_() { return detail::make<double, detail::DoubleNode>(); }

}  // namespace Pellam::Parse
