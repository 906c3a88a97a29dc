// The parser facility: every parser must give the same value, leftover and
// failure whatever the chunking of its input, and must resume partial
// results where it stopped.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <pellam/List/List.hpp>
#include <pellam/Parse.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using Parse::feed;
using Parse::parse;

// What a finished run looked like, comparable across chunkings.
struct Outcome {
  bool done = false;
  std::string value;  // done: the value shown as text
  // Filled for both kinds of outcome, as a failure also reports where the input stands.
  std::string leftover;
  // Names given by named(), outermost first. A successful outcome leaves this and the message
  // empty, which the comparison relies on.
  std::vector<std::string> contexts;
  std::string message;
  // Compares all the fields, so a chunking that changes just the message or the leftover still
  // counts as a difference.
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << (o.done ? "done " : "fail ") << '"' << o.value << "\" left \"" << o.leftover << '"';
    for (auto& c : o.contexts) os << " [" << c << ']';
    return os << ' ' << o.message;
  }
};

// Index 2 is success and index 0 failure. A partial result must not get here, because std::get<0>
// would throw std::bad_variant_access.
template <class T>
Outcome outcomeOf(ParseResult<T> r, const std::function<std::string(const T&)>& show) {
  if (auto* d = std::get_if<2>(&r)) return {true, show(d->_value), d->_leftover.toString(), {}, {}};
  auto& f = std::get<0>(r);
  return {false, "", f._leftover.toString(), f._contexts, f._message};
}

// Feeds `chunks` one by one (empty chunks too: they are real feeds here,
// so only the last one may be empty), then ends the input.
template <class T>
Outcome runChunked(const Parser<T>& p, const std::vector<std::string>& chunks,
                   const std::function<std::string(const T&)>& show) {
  // An empty first chunk starts the parse without ending the input, so an empty input is ended by
  // the feed after the loop.
  ParseResult<T> r = parse(p, ByteString(chunks.empty() ? "" : chunks[0]));
  // Feeding goes on after the parser has finished, and a finished result appends the new bytes to
  // its leftover. That is why one expected leftover fits all the cuts: "hello" from "hello world"
  // leaves " world" even when the cut falls inside "world".
  for (std::size_t i = 1; i < chunks.size(); ++i) r = feed(std::move(r), ByteString(chunks[i]));
  // An empty feed marks the end of the input. Parsers such as takeWhile need it to know that a run
  // reaching the last byte is over, and on a finished result it changes nothing.
  r = feed(std::move(r), ByteString());
  EXPECT_NE(r.index(), 1u) << "still partial after the end of input";
  return outcomeOf(std::move(r), show);
}

// Every way to cut `input` into up to three non-empty pieces.
std::vector<std::vector<std::string>> chunkings(const std::string& input) {
  std::vector<std::vector<std::string>> all = {{input}};
  for (std::size_t i = 1; i < input.size(); ++i) {
    all.push_back({input.substr(0, i), input.substr(i)});
    for (std::size_t j = i + 1; j < input.size(); ++j) {
      all.push_back({input.substr(0, i), input.substr(i, j - i), input.substr(j)});
    }
  }
  // Byte at a time.
  std::vector<std::string> bytes;
  for (char c : input) bytes.emplace_back(1, c);
  // For empty input the byte list would be empty too, and the uncut form already covers that. For
  // inputs of one to three bytes this repeats an earlier cut, which does no harm.
  if (!bytes.empty()) all.push_back(bytes);
  return all;
}

// ASSERT_EQ returns from this helper alone, so the first bad chunking ends the checks for this
// input and the caller moves on to its next case.
template <class T>
void expectChunkingIndependent(const Parser<T>& p, const std::string& input,
                               const Outcome& expected,
                               const std::function<std::string(const T&)>& show) {
  for (const auto& chunks : chunkings(input)) {
    Outcome got = runChunked(p, chunks, show);
    ASSERT_EQ(got, expected) << "chunks: " << testing::PrintToString(chunks);
  }
}

std::string showBytes(const ByteString& b) { return b.toString(); }
std::string showInt(const std::int64_t& v) { return std::to_string(v); }
std::string showDouble(const double& v) {
  std::ostringstream os;
  // Seventeen significant digits tell any two doubles apart, so a result off by one bit shows up.
  // It is also why 0.1 is expected as 0.10000000000000001.
  os.precision(17);
  os << v;
  return os.str();
}
std::string showInts(const std::vector<std::int64_t>& v) {
  std::string s;
  // Each number is followed by a comma, the last one too, so {1, 22} shows as "1,22," and an empty
  // vector as an empty string.
  for (auto x : v) s += std::to_string(x) + ",";
  return s;
}

Outcome done(std::string value, std::string leftover) { return {true, value, leftover, {}, {}}; }
Outcome failed(std::string leftover, std::string message, std::vector<std::string> ctx = {}) {
  return {false, "", leftover, ctx, message};
}

auto isDigit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
// Setting bit 0x20 folds capitals onto small letters: 'K' is 0x4B and becomes 0x6B, 'k'. Bytes
// from 0x80 up stay above 'z' and are refused.
auto isAlpha = [](std::uint8_t b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; };

struct BytesCase {
  const char* what;
  Parser<ByteString> parser;
  std::string input;
  Outcome expected;
};

TEST(ParserChunking, ByteStringParsersAgreeOnEveryChunking) {
  using namespace Parse;
  // A failed literal gives back all it looked at, and a failed choice reports the message of its
  // right side. Since >> binds tighter than |, the waiting case reads as ("ab" then "cd") or
  // "abce". In the bind case '3' minus '0' gives 3, so take(3) returns "abc" and leaves "d".
  const std::vector<BytesCase> cases = {
      {"literal matches", string("hello"), "hello world", done("hello", " world")},
      {"literal mismatch consumes nothing", string("help"), "hello",
       failed("hello", "expected \"help\"")},
      {"literal cut by the end", string("hello"), "hel", failed("hel", "expected \"hello\"")},
      {"take", take(3), "abcdef", done("abc", "def")},
      {"take too much", take(9), "abcdef", failed("abcdef", "not enough input")},
      {"takeWhile stops at the first other byte", takeWhile(isDigit), "123ab", done("123", "ab")},
      {"takeWhile may be empty", takeWhile(isDigit), "ab", done("", "ab")},
      {"takeWhile to the end", takeWhile(isDigit), "4567", done("4567", "")},
      {"takeWhile1 needs one", takeWhile1(isDigit), "x1", failed("x1", "takeWhile1")},
      {"takeTill", takeTill([](std::uint8_t b) { return b == ';'; }), "ab;c", done("ab", ";c")},
      {"takeRest", string("a") >> takeRest(), "abc", done("bc", "")},
      {"choice backtracks after consuming", string("abd") | string("abc"), "abcd",
       done("abc", "d")},
      // The left side has moved on before it waits for the next chunk; its
      // start must still be there for the right side.
      {"choice backtracks over a sequence that waited",
       string("ab") >> string("cd") | string("abce"), "abce", done("abce", "")},
      {"both alternatives fail", string("x") | string("y"), "z", failed("z", "expected \"y\"")},
      {"keep left", takeWhile1(isAlpha) << string("="), "key=v", done("key", "v")},
      {"skipSpace then word", skipSpace() >> takeWhile1(isAlpha), " \t\r\n word!",
       done("word", "!")},
      {"endOfLine LF", takeWhile(isAlpha) << endOfLine(), "ab\ncd", done("ab", "cd")},
      {"endOfLine CRLF", takeWhile(isAlpha) << endOfLine(), "ab\r\ncd", done("ab", "cd")},
      {"endOfLine lone CR", takeWhile(isAlpha) << endOfLine(), "ab\rcd",
       failed("\rcd", "expected end of line")},
      {"endOfInput after all", takeWhile(isAlpha) << endOfInput(), "abc", done("abc", "")},
      {"endOfInput with input left", takeWhile(isAlpha) << endOfInput(), "ab1",
       failed("1", "expected end of input")},
      {"option falls back", option(ByteString("none"), string("yes")), "no", done("none", "no")},
      {"named contexts, outermost first",
       named("outer", string("a") >> named("inner", string("b"))), "ac",
       failed("c", "expected \"b\"", {"outer", "inner"})},
      {"bind picks the next parser from a value",
       take(1).bind([](ByteString n) { return take(n[0] - '0'); }), "3abcd", done("abc", "d")},
      {"satisfy and map", satisfy(isDigit).map([](std::uint8_t b) {
         return ByteString(std::string(2, static_cast<char>(b)));
       }),
       "7x", done("77", "x")},
      {"fail", fail<ByteString>("no way"), "abc", failed("abc", "no way")},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The type is spelled out because it cannot be deduced from a plain function passed where a
    // std::function is expected.
    expectChunkingIndependent<ByteString>(c.parser, c.input, c.expected, showBytes);
  }
}

struct NumberCase {
  std::string input;
  Outcome expected;
};

TEST(ParserChunking, NumbersAgreeOnEveryChunking) {
  using namespace Parse;
  // When a number is too large the leftover starts at its first digit, not at the digit that
  // overflowed. Empty input gives a different message from a wrong byte.
  const std::vector<NumberCase> decimals = {
      {"12345 rest", done("12345", " rest")},
      {"007", done("7", "")},
      {"9223372036854775807", done("9223372036854775807", "")},
      {"9223372036854775808", failed("9223372036854775808", "decimal: number too large")},
      {"x1", failed("x1", "decimal: expected a digit")},
      {"", failed("", "not enough input")},
  };
  for (const auto& c : decimals) {
    SCOPED_TRACE(c.input);
    expectChunkingIndependent<std::int64_t>(decimal<std::int64_t>(), c.input, c.expected, showInt);
  }
  // Overflow at the edge of narrow and unsigned types, after leading zeros too.
  auto widened = [](auto p) { return p.map([](auto v) { return static_cast<std::int64_t>(v); }); };
  // The value decides, not the number of digits: "0000000255" has ten digits and fits, while
  // "00002550" reaches 255 and overflows on the last 0.
  const std::vector<NumberCase> narrow = {
      {"255", done("255", "")},
      {"0000000255;", done("255", ";")},
      {"256", failed("256", "decimal: number too large")},
      {"00002550", failed("00002550", "decimal: number too large")},
  };
  for (const auto& c : narrow) {
    SCOPED_TRACE(c.input);
    // Widening to int64 lets the same show function serve the narrow type, while the range check
    // still happens in uint8.
    expectChunkingIndependent<std::int64_t>(widened(decimal<std::uint8_t>()), c.input, c.expected,
                                            showInt);
  }
  const std::vector<NumberCase> wide = {
      {"000000000000000000009223372036854775807", done("9223372036854775807", "")},
      {"000000000000000000009223372036854775808",
       failed("000000000000000000009223372036854775808", "decimal: number too large")},
      {"99999999999999999999", failed("99999999999999999999", "decimal: number too large")},
  };
  for (const auto& c : wide) {
    SCOPED_TRACE(c.input);
    expectChunkingIndependent<std::int64_t>(decimal<std::int64_t>(), c.input, c.expected, showInt);
  }
  // A sign stays consumed when the digits after it fail, so "-x" leaves "x". The double parser
  // below differs: it gives the sign back and leaves "-x" whole.
  const std::vector<NumberCase> signedDecimals = {
      {"-42;", done("-42", ";")},
      {"+42", done("42", "")},
      {"42", done("42", "")},
      {"-", failed("", "not enough input")},
      {"-x", failed("x", "decimal: expected a digit")},
  };
  for (const auto& c : signedDecimals) {
    SCOPED_TRACE(c.input);
    expectChunkingIndependent<std::int64_t>(signed_(decimal<std::int64_t>()), c.input, c.expected,
                                            showInt);
  }
  // A dot or exponent without digits after it is given back, so "7." is 7 with "." left and "1e+"
  // is 1 with "e+" left. Since the digits may come in a later chunk, this can be settled only by
  // the next byte or the end. Values out of range are not failures: they become infinity or a
  // signed zero.
  const std::vector<NumberCase> doubles = {
      {"3.25", done("3.25", "")},
      {"-1.5e3,", done("-1500", ",")},
      {"+2E-2", done("0.02", "")},
      {"7.", done("7", ".")},
      {"7.x", done("7", ".x")},
      {"1e", done("1", "e")},
      {"1e+", done("1", "e+")},
      {"0.1", done("0.10000000000000001", "")},
      {"1e999", done("inf", "")},
      {"-1e-999", done("-0", "")},
      {".5", failed(".5", "double: expected a number")},
      {"-", failed("-", "double: expected a number")},
      {"-x", failed("-x", "double: expected a number")},
  };
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.input);
    expectChunkingIndependent<double>(double_(), c.input, c.expected, showDouble);
  }
}

// "n + 1" for a decimal string of digits.
std::string plusOne(std::string digits) {
  // Carries from the right: "129" becomes "130" at its second digit, and "999" turns to zeros and
  // gets a 1 in front. Working on text gives the number one past the limit even for 64-bit types,
  // where adding would overflow.
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

// signed_(decimal<T>()) at the ends of T: both limits parse, one past either
// fails, as do negative numbers for unsigned types (but "-0" is zero).
template <class T>
void expectSignedLimits() {
  using namespace Parse;
  using L = std::numeric_limits<T>;
  const std::string max = std::to_string(static_cast<std::int64_t>(0) + L::max());
  const std::string maxText = std::is_same_v<T, std::uint64_t> ? std::to_string(L::max()) : max;
  // Dropping the '-' from the printed minimum gives its magnitude, "128" for int8, without
  // negating a value whose negation does not fit the type.
  const std::string minMagnitude =
      std::is_signed_v<T> ? std::to_string(L::min()).substr(1) : std::string("0");
  auto show = [](const T& v) {
    return std::is_signed_v<T> ? std::to_string(static_cast<std::int64_t>(v))
                               : std::to_string(static_cast<std::uint64_t>(v));
  };
  const std::string minText = std::is_signed_v<T> ? "-" + minMagnitude : "0";
  const std::string tooSmall = std::is_signed_v<T>
                                   ? "decimal: number too small"
                                   : "decimal: negative number for an unsigned type";
  // For int8 the limits are 127 and -128, so "-128" must parse although 128 alone does not fit:
  // the sign has to be known while the digits are read. Failures leave the digits without their
  // sign, as "-129" leaves "129". For unsigned types the minimum magnitude is 0, so "-0" passes
  // and "-1" fails.
  const std::vector<NumberCase> cases = {
      {maxText, done(maxText, "")},
      {"+" + maxText + ";", done(maxText, ";")},
      {"-" + minMagnitude + " ", done(minText, " ")},
      {"-000000000000000000000" + minMagnitude, done(minText, "")},
      {"+000000000000000000000" + maxText, done(maxText, "")},
      {"-0", done("0", "")},
      {"-00", done("0", "")},
      {"0000", done("0", "")},
      {plusOne(maxText), failed(plusOne(maxText), "decimal: number too large")},
      {"+" + plusOne(maxText), failed(plusOne(maxText), "decimal: number too large")},
      {"-" + plusOne(minMagnitude), failed(plusOne(minMagnitude), tooSmall)},
      {"-0000" + plusOne(minMagnitude) + "0",
       failed("0000" + plusOne(minMagnitude) + "0", tooSmall)},
      {"-1", std::is_signed_v<T> ? done("-1", "") : failed("1", tooSmall)},
      {"-" + maxText + "0", failed(maxText + "0", tooSmall)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    expectChunkingIndependent<T>(signed_(decimal<T>()), c.input, c.expected, show);
  }
  // Unsigned decimals alone never take a sign.
  expectChunkingIndependent<T>(decimal<T>(), "-1", failed("-1", "decimal: expected a digit"), show);
}

TEST(ParserChunking, SignedNumbersReachBothLimitsOfEveryType) {
  {
    // Each type has its own block so that its trace label ends with it and does not show up in the
    // failures of the next type.
    SCOPED_TRACE("int8");
    expectSignedLimits<std::int8_t>();
  }
  {
    SCOPED_TRACE("int16");
    expectSignedLimits<std::int16_t>();
  }
  {
    SCOPED_TRACE("int32");
    expectSignedLimits<std::int32_t>();
  }
  {
    SCOPED_TRACE("int64");
    expectSignedLimits<std::int64_t>();
  }
  {
    SCOPED_TRACE("uint8");
    expectSignedLimits<std::uint8_t>();
  }
  {
    SCOPED_TRACE("uint16");
    expectSignedLimits<std::uint16_t>();
  }
  {
    SCOPED_TRACE("uint32");
    expectSignedLimits<std::uint32_t>();
  }
  {
    SCOPED_TRACE("uint64");
    expectSignedLimits<std::uint64_t>();
  }
}

// signed_ over a parser other than decimal negates its value, and fails when
// the negation does not fit.
TEST(ParserChunking, SignedOverAnyParserChecksTheNegation) {
  using namespace Parse;
  auto show = [](const std::int64_t& v) { return std::to_string(v); };
  auto widened = [](auto p) { return p.map([](auto v) { return static_cast<std::int64_t>(v); }); };
  // Mapping through the identity changes no value but makes the parser something other than a
  // plain decimal, so signed_ has to negate the finished value. The message shows which way was
  // taken: "-7" now fails with the signed text instead of the decimal one.
  auto same = [](auto v) { return v; };
  const std::string tooBig = "signed: the negated number does not fit its type";
  expectChunkingIndependent<std::int64_t>(widened(signed_(decimal<std::uint8_t>().map(same))), "-0",
                                          done("0", ""), show);
  expectChunkingIndependent<std::int64_t>(widened(signed_(decimal<std::uint8_t>().map(same))), "-7",
                                          failed("7", tooBig), show);
  // A plus sign negates nothing, so the full unsigned range stays open.
  expectChunkingIndependent<std::int64_t>(widened(signed_(decimal<std::uint8_t>().map(same))),
                                          "+255", done("255", ""), show);
  expectChunkingIndependent<std::int64_t>(widened(signed_(signed_(decimal<std::int8_t>()))),
                                          "--127", done("127", ""), show);
  // The inner parser accepts "-128" as the int8 minimum, and the outer negation would need 128,
  // which does not fit. The outer sign stays consumed, so "-128" is left.
  expectChunkingIndependent<std::int64_t>(widened(signed_(signed_(decimal<std::int8_t>()))),
                                          "--128", failed("-128", tooBig), show);
}

TEST(ParserChunking, RepetitionAndSeparators) {
  using namespace Parse;
  auto number = decimal<std::int64_t>();
  struct Case {
    Parser<std::vector<std::int64_t>> parser;
    std::string input;
    Outcome expected;
  };
  // A round that fails is undone as a whole, so "1,22," gives back its last comma and " x" keeps
  // its blank. A round that succeeds without consuming anything keeps its value and ends the
  // repetition, which is why pure(5) yields a single 5.
  const std::vector<Case> cases = {
      {sepBy(number, string(",")), "1,22,333;", done("1,22,333,", ";")},
      {sepBy(number, string(",")), "1,22,",
       done("1,22,", ",")},  // the dangling separator is given back
      {sepBy(number, string(",")), ";", done("", ";")},
      {sepBy1(number, string(",")), ";", failed(";", "decimal: expected a digit")},
      {many(skipSpace() >> number), " 1 2  3 x", done("1,2,3,", " x")},
      {many1(number << string(" ")), "x", failed("x", "decimal: expected a digit")},
      {many1(number << string(" ")), "7 x", done("7,", "x")},
      {many(pure<std::int64_t>(5)), "abc", done("5,", "abc")},  // no endless loop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    expectChunkingIndependent<std::vector<std::int64_t>>(c.parser, c.input, c.expected, showInts);
  }
}

TEST(ParserChunking, RecursiveGrammar) {
  using namespace Parse;
  // Nesting depth of balanced parentheses: "(()(()))" has depth 3.
  auto depth = recursive<std::int64_t>([](const Parser<std::int64_t>& self) {
    // many(self) may match nothing, and that is what ends the recursion: "()" has no inner groups
    // and gets depth 1. In "(()(()))" the inner groups have depths 1 and 2, so the whole has 3.
    auto group = string("(") >> many(self) << string(")");
    return group.map([](std::vector<std::int64_t> inner) {
      std::int64_t d = 0;
      for (auto x : inner) d = std::max(d, x);
      return d + 1;
    });
  });
  expectChunkingIndependent<std::int64_t>(depth, "(()(()))!", done("3", "!"), showInt);
  // The inner "()" is complete, and the outer group then meets the end while waiting for its ")",
  // so nothing is left over.
  expectChunkingIndependent<std::int64_t>(depth, "(()", failed("", "expected \")\""), showInt);
}

TEST(ParserIncremental, PartialResumesWithoutReparsing) {
  using namespace Parse;
  int calls = 0;
  auto counted = takeWhile([&calls](std::uint8_t b) {
    ++calls;
    return b != ';';
  });
  ParseResult<ByteString> r = parse(counted, ByteString("abc"));
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(calls, 3);
  r = feed(std::move(r), ByteString("de"));
  ASSERT_EQ(r.index(), 1u);
  // Starting over would have called the predicate on "abc" again and made the count 8.
  EXPECT_EQ(calls, 5);  // only the new bytes were looked at
  r = feed(std::move(r), ByteString("f;g"));
  ASSERT_EQ(r.index(), 2u);
  // Two more calls, for 'f' and ';'. The 'g' is not looked at, and the ';' that stopped the run
  // stays in the leftover.
  EXPECT_EQ(calls, 7);
  EXPECT_EQ(std::get<2>(r)._value, ByteString("abcdef"));
  EXPECT_EQ(std::get<2>(r)._leftover, ByteString(";g"));
}

TEST(ParserIncremental, ValueWithinTheFirstChunkSharesItsStorage) {
  using namespace Parse;
  ByteString input("key=value");
  auto r = parse(takeWhile1(isAlpha), input);
  ASSERT_EQ(r.index(), 2u);
  // Equal pointers prove that no bytes were copied: the value is a view of the input's first three
  // bytes, and the leftover starts at the '=' in the same buffer.
  EXPECT_EQ(std::get<2>(r)._value.data(), input.data());
  EXPECT_EQ(std::get<2>(r)._leftover.data(), input.data() + 3);
}

TEST(ParserIncremental, FinishedResultsIgnoreEmptyFeedsAndKeepLaterInput) {
  using namespace Parse;
  auto r = parse(string("ab"), ByteString("abc"));
  r = feed(std::move(r), ByteString());
  ASSERT_EQ(r.index(), 2u);
  EXPECT_EQ(std::get<2>(r)._leftover, ByteString("c"));
  // New bytes go behind the old leftover, so the order of the input is kept.
  r = feed(std::move(r), ByteString("d"));
  EXPECT_EQ(std::get<2>(r)._leftover, ByteString("cd"));
}

TEST(ParserIncremental, DroppingAPartialResultReleasesItsFrames) {
  using namespace Parse;
  // Deep suspension, then the result is abandoned: ASan checks for leaks.
  auto p = many(named("item", skipSpace() >> signed_(decimal<std::int64_t>()) << string(";")));
  for (int i = 0; i < 100; ++i) {
    // The input stops inside the third item, after "3", where a longer number or the ";" could
    // still follow. The parse is then suspended inside the number, the named item and the
    // repetition, with two values already collected.
    auto r = parse(p, ByteString("1; -2; 3"));
    ASSERT_EQ(r.index(), 1u);
  }
}

TEST(ParserIncremental, LongRepetitionAcrossManyFeeds) {
  using namespace Parse;
  auto p = many(decimal<std::int64_t>() << string(" "));
  auto r = parse(p, ByteString());
  std::int64_t expected = 0;
  for (int i = 0; i < 20000; ++i) {
    expected += i;
    r = feed(std::move(r), ByteString(std::to_string(i) + " "));
    // One more number could always follow, so the repetition stays partial until the input is
    // ended.
    ASSERT_EQ(r.index(), 1u);
    // Only what the parser may still return to is kept.
    ASSERT_LT(std::get<1>(r).buffered(), 64 * 1024);
  }
  r = feed(std::move(r), ByteString());
  ASSERT_EQ(r.index(), 2u);
  std::int64_t sum = 0;
  for (auto v : std::get<2>(r)._value) sum += v;
  // The sum of 0 to 19999 is 199990000, so a value lost or read twice at a feed boundary would
  // show.
  EXPECT_EQ(sum, expected);
}

TEST(ParserIncremental, ExceptionsFromUserCodeReachTheCaller) {
  using namespace Parse;
  auto boom = take(2).map([](ByteString) -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(parse(boom, ByteString("abc")), std::runtime_error);
  // With one byte, take(2) is still waiting and the mapped function has not run. The exception
  // therefore comes out of the later feed, and callers must expect user exceptions from both
  // functions.
  auto r = parse(boom, ByteString("a"));
  ASSERT_EQ(r.index(), 1u);
  EXPECT_THROW(feed(std::move(r), ByteString("b")), std::runtime_error);
}

}  // namespace
