// Failures inside parsers made during the parse, by the function of a bind:
// such a parser is gone by the time the failure is reported, so its message
// and context names must not be read from it. Each grammar runs over every
// cutting of its input (so the bind's parser fails both at once and after
// waiting for input), through parse/feed and through parseFromStream. Under
// AddressSanitizer a message read from a destroyed parser stops the test.
#include <gtest/gtest.h>

#include <pellam/List/List.hpp>
#include <pellam/Parse.hpp>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Parse;

// Longer than any short-string buffer, so the text lives on the heap.
const std::string kLong = "expected-a-rather-long-literal-here";

struct Case {
  const char* what;
  Parser<std::int64_t> parser;
  std::string input;
  std::vector<std::string> contexts;  // outermost first
  std::string message;
  std::string leftover;
};

std::vector<std::vector<std::string>> cuttings(const std::string& input) {
  std::vector<std::vector<std::string>> all = {{input}};
  for (std::size_t i = 1; i < input.size(); ++i) {
    all.push_back({input.substr(0, i), input.substr(i)});
    for (std::size_t j = i + 1; j < input.size(); ++j)
      all.push_back({input.substr(0, i), input.substr(i, j - i), input.substr(j)});
  }
  return all;
}

Parser<std::int64_t> zero() { return pure<std::int64_t>(0); }

std::vector<Case> cases() {
  auto literal = [](std::string s) {
    return string(ByteString(s)).map([](ByteString) { return std::int64_t(1); });
  };
  auto number = decimal<std::int64_t>();
  return {
      {"a named literal made by the bind",
       zero().bind([=](std::int64_t) { return named("ctx-" + kLong, literal(kLong)); }),
       "nope",
       {"ctx-" + kLong},
       "expected \"" + kLong + "\"",
       "nope"},
      {"a message built from the value",
       (number << byte(':')).bind([](std::int64_t n) {
         return fail<std::int64_t>("no parser for the number " + std::to_string(n) + " in " +
                                   kLong);
       }),
       "42:rest",
       {},
       "no parser for the number 42 in " + kLong,
       "rest"},
      {"context names built from the value, inside a fixed one",
       named("outer-context-of-some-length", (number << byte(':')).bind([](std::int64_t n) {
         return named("field-" + std::to_string(n) + "-of-some-length",
                      take(n).map([](ByteString b) { return b.size(); }));
       })),
       "7:abc",
       {"outer-context-of-some-length", "field-7-of-some-length"},
       "not enough input",
       "abc"},
      {"binds nested in the parser a bind made",
       zero().bind([=](std::int64_t) {
         return named("level-one-" + kLong, (number << byte(',')).bind([](std::int64_t n) {
           return named(
               "level-two-" + std::to_string(n) + "-" + kLong,
               fail<std::int64_t>("level two failed after " + std::to_string(n) + " " + kLong));
         }));
       }),
       "12,x",
       {"level-one-" + kLong, "level-two-12-" + kLong},
       "level two failed after 12 " + kLong,
       "x"},
      {"both sides of a choice made by the bind fail",
       zero().bind([=](std::int64_t) {
         return literal("alpha-" + kLong) | named("beta-name-" + kLong, literal("beta-" + kLong));
       }),
       "beta-but-not-quite",
       {"beta-name-" + kLong},
       "expected \"beta-" + kLong + "\"",
       "beta-but-not-quite"},
      {"a bind inside a repetition: the last attempt's failure is not reported",
       (many(byte('a').bind([=](std::uint8_t) { return literal("b" + kLong); })) << endOfInput())
           .map([](std::vector<std::int64_t> v) { return static_cast<std::int64_t>(v.size()); }),
       "ab" + kLong + "ax",
       {},
       "expected end of input",
       "ax"},
      {"the bind fails, then an outer choice fails too",
       zero().bind([=](std::int64_t) { return literal("first-" + kLong); }) |
           named("second", zero().bind([=](std::int64_t) { return literal("second-" + kLong); })),
       "neither",
       {"second"},
       "expected \"second-" + kLong + "\"",
       "neither"},
  };
}

TEST(BindFailure, MessagesOfParsersMadeDuringTheParseSurviveThem) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    for (const auto& pieces : cuttings(c.input)) {
      ParseResult<std::int64_t> r = parse(c.parser, ByteString(pieces[0]));
      for (std::size_t i = 1; i < pieces.size(); ++i) r = feed(std::move(r), ByteString(pieces[i]));
      r = feed(std::move(r), ByteString());
      ASSERT_EQ(r.index(), 0u) << testing::PrintToString(pieces);
      const ParseFailure& f = std::get<0>(r);
      ASSERT_EQ(f._message, c.message) << testing::PrintToString(pieces);
      ASSERT_EQ(f._contexts, c.contexts) << testing::PrintToString(pieces);
      ASSERT_EQ(f._leftover.toString(), c.leftover) << testing::PrintToString(pieces);
    }
  }
}

TEST(BindFailure, ParseFromStreamReportsTheMessage) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    for (const auto& pieces : cuttings(c.input)) {
      std::vector<ByteString> chunks(pieces.begin(), pieces.end());
      auto in = List::fromList(std::move(chunks));
      try {
        parseFromStream(c.parser, in);
        FAIL() << "no exception for " << testing::PrintToString(pieces);
      } catch (const ParseException& e) {
        ASSERT_EQ(e.description(), describeFailure(c.contexts, c.message))
            << testing::PrintToString(pieces);
      }
    }
  }
}

// The same failures in a stream of values: the stream's kept context copies
// the texts, and the next value's run must not be confused by the copies.
TEST(BindFailure, StreamOfValuesReportsEachFailure) {
  auto value = (decimal<std::int64_t>() << byte(':')).bind([](std::int64_t n) {
    return named("field-" + std::to_string(n) + "-" + kLong,
                 take(n).map([](ByteString b) { return b.size(); }));
  });
  Parser<std::optional<std::int64_t>> p =
      (endOfInput() >> pure(std::optional<std::int64_t>())) |
      value.map([](std::int64_t n) { return std::optional<std::int64_t>(n); });
  for (const auto& pieces : cuttings("2:ab3:abc9:x")) {
    std::vector<ByteString> chunks(pieces.begin(), pieces.end());
    auto values = parserToInputStream(p, List::fromList(std::move(chunks)));
    ASSERT_EQ(values._read(), std::optional<std::int64_t>(2));
    ASSERT_EQ(values._read(), std::optional<std::int64_t>(3));
    try {
      values._read();
      FAIL() << "no exception";
    } catch (const ParseException& e) {
      ASSERT_EQ(e.description(), "[parsing field-9-" + kLong + "] not enough input");
    }
  }
}

}  // namespace
