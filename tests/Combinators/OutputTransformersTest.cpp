// Output-side transformers: what reaches the wrapped sink for each write, the
// closed flag, and the state left by a throw.
#include <pellam/Combinators.hpp>
#include <pellam/Internal.hpp>

#include "support/Probes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Combinators;
using Internal::write;
using PellamTest::logOf;
using PellamTest::ProbeFailure;
using PellamTest::ProbeSink;

using Log = std::vector<std::optional<int>>;
using Make = std::function<OutputStream<int>(const OutputStream<int>&)>;

struct Case {
  const char* name;
  // Wraps the probe's stream; the writes go to the result.
  Make make;
  Log writes;
  // Everything the sink must have seen, in order, with nullopt for the end.
  Log received;
};

// What follows the first end is dropped, except with ignoreEof, which swallows each end and stays
// open, so its 2 still passes. give and ignore also keep the end from the sink, but they do close:
// in "give 2, closed by the end" one unit is left and the 2 is dropped all the same.
TEST(OutputTransformers, PassOnWhatEachSaysAndCloseAtTheFirstEnd) {
  const auto end = std::nullopt;
  auto plus10 = [](int x) { return x + 10; };
  // An even value gives nullopt, which drops that one value and does not end the stream.
  auto oddOnly = [](int x) { return x % 2 ? std::optional(x) : std::nullopt; };
  auto isOdd = [](int x) { return x % 2 == 1; };
  const Case cases[] = {
      {"contramap", [=](auto& o) { return contramap(plus10, o); }, logOf(1, end, 2),
       logOf(11, end)},
      {"contramapM", [=](auto& o) { return contramapM(plus10, o); }, logOf(1, end, end),
       logOf(11, end)},
      {"contramapM_", [](auto& o) { return contramapM_([](int) { return 0; }, o); },
       logOf(1, 2, end, 3), logOf(1, 2, end)},
      {"contramapMaybe", [=](auto& o) { return contramapMaybe(oddOnly, o); }, logOf(1, 2, 3, end),
       logOf(1, 3, end)},
      {"filterOutput", [=](auto& o) { return filterOutput(isOdd, o); }, logOf(1, 2, 3, end, 5),
       logOf(1, 3, end)},
      {"filterOutputM", [=](auto& o) { return filterOutputM(isOdd, o); }, logOf(2, end),
       logOf(end)},
      {"intersperse", [](auto& o) { return intersperse(0, o); }, logOf(1, 2, 3, end, 4),
       logOf(1, 0, 2, 0, 3, end)},
      {"intersperse, end only", [](auto& o) { return intersperse(0, o); }, logOf(end), logOf(end)},
      {"intersperse, one value", [](auto& o) { return intersperse(0, o); }, logOf(1, end),
       logOf(1, end)},
      {"give 2", [](auto& o) { return give(2, o); }, logOf(1, 2, 3, end), logOf(1, 2)},
      {"give 2, closed by the end", [](auto& o) { return give(2, o); }, logOf(1, end, 2), logOf(1)},
      {"give 0", [](auto& o) { return give(0, o); }, logOf(1, 2), logOf()},
      {"give negative", [](auto& o) { return give(-1, o); }, logOf(1, 2), logOf()},
      {"ignore 2", [](auto& o) { return ignore(2, o); }, logOf(1, 2, 3, end, 4), logOf(3)},
      {"ignore 0", [](auto& o) { return ignore(0, o); }, logOf(1, 2), logOf(1, 2)},
      {"ignore negative", [](auto& o) { return ignore(-5, o); }, logOf(1), logOf(1)},
      {"ignoreEof", [](auto& o) { return ignoreEof(o); }, logOf(end, 1, end, 2), logOf(1, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeSink<int> sink;
    OutputStream<int> out = c.make(sink.stream());
    for (const auto& v : c.writes) write(v, out);
    EXPECT_EQ(sink.log(), c.received);
  }
}

// The new stream takes the function's argument type, and the sink gets its result: "abc" gives 3,
// "ab" gives 2 * 10 = 20, the empty string gives nothing and "7" gives 7.
TEST(OutputTransformers, ChangeTheValueType) {
  ProbeSink<int> sink;
  OutputStream<std::string> lengths =
      contramap([](const std::string& s) { return static_cast<int>(s.size()); }, sink.stream());
  // A generic lambda has no parameter type to deduce from, so the value type has to be named.
  OutputStream<std::string> generic = contramap<std::string>(
      [](const auto& s) { return static_cast<int>(s.size()) * 10; }, sink.stream());
  OutputStream<std::string> digits = contramapMaybe(
      [](const std::string& s) {
        // front() on an empty string is undefined, so emptiness is tested first.
        return s.empty() ? std::nullopt : std::optional(s.front() - '0');
      },
      sink.stream());
  write("abc", lengths);
  write("ab", generic);
  write("", digits);
  write("7", digits);
  EXPECT_EQ(sink.log(), logOf(3, 20, 7));
}

// The function runs before the sink is touched. A throw on 2 therefore writes nothing and leaves
// the stream open, so 3 and the end still arrive.
TEST(OutputTransformers, AThrowingFunctionWritesNothingAndKeepsTheSinkOpen) {
  auto failOn2 = [](int x) {
    if (x == 2) throw ProbeFailure();
    return x;
  };
  const std::pair<const char*, Make> cases[] = {
      {"contramapM", [=](auto& o) { return contramapM(failOn2, o); }},
      {"contramapM_", [=](auto& o) { return contramapM_(failOn2, o); }},
      {"contramapMaybe",
       [=](auto& o) {
         return contramapMaybe([=](int x) { return std::optional(failOn2(x)); }, o);
       }},
      {"filterOutputM",
       [=](auto& o) { return filterOutputM([=](int x) { return failOn2(x) > 0; }, o); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    ProbeSink<int> sink;
    OutputStream<int> out = make(sink.stream());
    write(1, out);
    EXPECT_THROW(write(2, out), ProbeFailure);
    write(3, out);
    write(std::nullopt, out);
    EXPECT_EQ(sink.log(), logOf(1, 3, std::nullopt));
  }
}

// The stream closes even when the sink throws on the end, so neither the 1 nor the second end is
// offered to it.
TEST(OutputTransformers, AThrowingEndClosesAllTheSame) {
  ProbeSink<int> sink;
  sink.failOnEnd();
  OutputStream<int> out = contramap([](int x) { return x; }, sink.stream());
  EXPECT_THROW(write(std::nullopt, out), ProbeFailure);
  write(1, out);
  write(std::nullopt, out);
  EXPECT_TRUE(sink.log().empty());
}

// The action finds 0 values in the log for the first write and 1 for the second; running it after
// the value had passed would give 1 and 2.
TEST(OutputTransformers, ContramapM_RunsTheActionBeforeTheValuePasses) {
  ProbeSink<int> sink;
  std::vector<std::size_t> logSizes;
  OutputStream<int> out =
      contramapM_([&](int) { logSizes.push_back(sink.log().size()); }, sink.stream());
  write(1, out);
  write(2, out);
  EXPECT_EQ(logSizes, (std::vector<std::size_t>{0, 1}));
}

// The failed 1 counts as written, so 2 is preceded by a separator and the log starts with 0.
TEST(Intersperse, AFailedWriteStillCountsAsTheFirstValue) {
  ProbeSink<int> sink;
  // From now on the sink throws when it is given this value; a later call replaces it.
  sink.failOn(1);
  OutputStream<int> out = intersperse(0, sink.stream());
  EXPECT_THROW(write(1, out), ProbeFailure);
  write(2, out);
  sink.failOn(0);
  EXPECT_THROW(write(3, out), ProbeFailure);
  EXPECT_EQ(sink.log(), logOf(0, 2));
  // The separator's write threw: the value after it is still due, and goes
  // out first on the next write; nothing is offered twice.
  sink.failOn(-1);
  // The 3 goes out without a new try at the separator that failed before it; 4 then gets its own,
  // which gives 3, 0, 4.
  write(4, out);
  write(std::nullopt, out);
  EXPECT_EQ(sink.log(), logOf(0, 2, 3, 0, 4, std::nullopt));
}

// A value still due after a separator whose write threw goes out before
// the end of stream.
TEST(Intersperse, WhatIsDueGoesOutBeforeTheEnd) {
  ProbeSink<int> sink;
  OutputStream<int> out = intersperse(0, sink.stream());
  write(1, out);
  sink.failOn(0);
  EXPECT_THROW(write(2, out), ProbeFailure);
  // The sink still throws on 0 here, so this write can succeed only if the failed separator is not
  // tried again: 2 goes out alone, then the end.
  write(std::nullopt, out);
  EXPECT_EQ(sink.log(), logOf(1, 2, std::nullopt));
}

// While out throws on end of stream, each later write offers the end again
// (its value is ignored); once the end has passed, nothing more goes out.
TEST(Intersperse, AnEndThatThrowsIsOfferedAgain) {
  ProbeSink<int> sink;
  // Counts the sink's writes, separators included, so the fourth is the end itself.
  sink.failOnWrite(4);  // 1, 0, 2, then the end
  OutputStream<int> out = intersperse(0, sink.stream());
  write(1, out);
  write(2, out);
  EXPECT_THROW(write(std::nullopt, out), ProbeFailure);
  // The first write after the failure carries the end instead of 3, and this time it passes; the 4
  // and the last end are then dropped.
  write(3, out);
  write(4, out);
  write(std::nullopt, out);
  EXPECT_EQ(sink.log(), logOf(1, 0, 2, std::nullopt));
  // Three values, the end that threw and the end that passed: a failed write is counted too.
  EXPECT_EQ(sink.writes(), 5);
}

// The unit is spent before the sink answers. The failed 1 takes the first and 2 the second, so 3
// is dropped although only one value arrived.
TEST(Give, AFailedWriteUsesUpItsUnit) {
  ProbeSink<int> sink;
  sink.failOn(1);
  OutputStream<int> out = give(2, sink.stream());
  EXPECT_THROW(write(1, out), ProbeFailure);
  write(2, out);
  write(3, out);
  EXPECT_EQ(sink.log(), logOf(2));
}

}  // namespace
