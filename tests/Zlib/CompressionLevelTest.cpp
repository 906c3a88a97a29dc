// CompressionLevel: arithmetic on the wrapped integer, its text form and
// reading the text form back.
#include <pellam/Zlib/CompressionLevel.hpp>

#include <gtest/gtest.h>

#include <sstream>

using Pellam::CompressionLevel;

namespace {

TEST(CompressionLevel, ArithmeticIsTheIntegers) {
  // Plain integers convert implicitly, which the later tests also rely on when they pass raw
  // 64-bit values.
  CompressionLevel a = 7, b = -3;
  EXPECT_EQ(a + b, CompressionLevel(4));
  EXPECT_EQ(a - b, CompressionLevel(10));
  EXPECT_EQ(a * b, CompressionLevel(-21));
  EXPECT_EQ(-a, CompressionLevel(-7));
  // abs and signum are called unqualified, so they must be found through the namespace of their
  // argument.
  EXPECT_EQ(abs(b), CompressionLevel(3));
  EXPECT_EQ(signum(b), CompressionLevel(-1));
  EXPECT_EQ(signum(CompressionLevel(0)), CompressionLevel(0));
  EXPECT_EQ(signum(a), CompressionLevel(1));
  EXPECT_NE(a, b);
  EXPECT_EQ(Pellam::defaultCompressionLevel, CompressionLevel(5));
  // Wraps like two's complement instead of being undefined.
  EXPECT_EQ(CompressionLevel(INT64_MAX) + 1, CompressionLevel(INT64_MIN));
}

// Any 64-bit level is accepted and brought into 0 to 9 when used, so -1 gives 0 and 12 gives 9.
TEST(CompressionLevel, EffectiveLevelIsClamped) {
  // The extremes also catch narrowing before clamping: INT64_MAX cut down to a 32-bit int would be
  // -1 and come out as 0 instead of 9.
  const std::pair<std::int64_t, int> cases[] = {
      {INT64_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {5, 5}, {8, 8}, {9, 9}, {12, 9}, {INT64_MAX, 9}};
  for (auto [given, effective] : cases) {
    EXPECT_EQ(Pellam::effectiveLevel(given), effective) << given;
  }
}

struct ShowCase {
  std::int64_t level;
  // The binding strength of the surrounding context: up to 10 the text stands bare, from 11 on it
  // is wrapped in parentheses.
  int precedence;
  const char* text;
};

// A negative number has its own parentheses at every precedence, independent of the outer pair, so
// -12 at precedence 11 gets both.
TEST(CompressionLevel, TextForm) {
  const ShowCase cases[] = {
      {5, 0, "CompressionLevel 5"},
      {-1, 0, "CompressionLevel (-1)"},
      {0, 10, "CompressionLevel 0"},
      {9, 11, "(CompressionLevel 9)"},
      {-12, 11, "(CompressionLevel (-12))"},
      {INT64_MIN, 0, "CompressionLevel (-9223372036854775808)"},
  };
  for (const ShowCase& c : cases) {
    EXPECT_EQ(Pellam::showCompressionLevel(c.level, c.precedence), c.text);
  }
  std::ostringstream os;
  // Streaming gives the same text as precedence 0, without outer parentheses.
  os << Pellam::defaultCompressionLevel;
  EXPECT_EQ(os.str(), "CompressionLevel 5");
  // List elements are shown without outer parentheses and joined by a comma with no space; only
  // the -2 keeps its own pair.
  const CompressionLevel list[] = {1, -2, 3};
  EXPECT_EQ(Pellam::showCompressionLevels(list),
            "[CompressionLevel 1,CompressionLevel (-2),CompressionLevel 3]");
  EXPECT_EQ(Pellam::showCompressionLevels({}), "[]");
}

struct ParseCase {
  const char* text;
  int precedence;
  // nullopt means the text must be refused.
  std::optional<std::int64_t> level;
};

// Spaces around tokens and extra balanced parentheses are allowed, but the whole text must be used
// up, so a second number or a stray parenthesis fails. The range check has to take the sign into
// account: 9223372036854775808 is refused, yet the same digits with a minus are INT64_MIN and
// accepted.
TEST(CompressionLevel, Parsing) {
  const ParseCase cases[] = {
      {"CompressionLevel 5", 0, 5},
      {"CompressionLevel (-1)", 0, -1},
      {"  CompressionLevel \t 42  ", 0, 42},
      {"(CompressionLevel 5)", 0, 5},
      {"((( CompressionLevel 5 )))", 0, 5},
      {"(CompressionLevel ( - 3 ))", 11, -3},
      {"CompressionLevel 5", 11, std::nullopt},  // an argument needs its parentheses
      {"(CompressionLevel 5)", 11, 5},
      {"CompressionLevel 007", 0, 7},
      {"CompressionLevel (-9223372036854775808)", 0, INT64_MIN},
      {"CompressionLevel 9223372036854775808", 0, std::nullopt},  // out of range
      {"CompressionLevel -1", 0, std::nullopt},                   // negative needs parentheses
      {"CompressionLevel5", 0, std::nullopt},
      {"CompressionLevel", 0, std::nullopt},
      {"compressionLevel 5", 0, std::nullopt},
      {"CompressionLevel 5 6", 0, std::nullopt},
      {"(CompressionLevel 5", 0, std::nullopt},
      {"CompressionLevel 5)", 0, std::nullopt},
      {"CompressionLevel +5", 0, std::nullopt},
      {"5", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const ParseCase& c : cases) {
    std::optional<CompressionLevel> got = Pellam::parseCompressionLevel(c.text, c.precedence);
    if (c.level) {
      // Stops the test here on a refusal, since the next line dereferences the result.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->_level, *c.level) << c.text;
    } else {
      // The message is built only when the expectation fails, which is when got holds a value to
      // print.
      EXPECT_FALSE(got.has_value()) << c.text << " gave " << got->_level;
    }
  }
}

TEST(CompressionLevel, TextReadsBack) {
  for (std::int64_t l :
       {INT64_MIN, std::int64_t{-10}, std::int64_t{0}, std::int64_t{9}, INT64_MAX}) {
    // Precedence 0 and 11 cover the bare and the wrapped form.
    for (int prec : {0, 11}) {
      // Both calls need the same precedence: text shown at 0 has no outer parentheses and would be
      // refused when parsed at 11.
      EXPECT_EQ(Pellam::parseCompressionLevel(Pellam::showCompressionLevel(l, prec), prec),
                CompressionLevel(l));
    }
  }
}

}  // namespace
