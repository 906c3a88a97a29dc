// The parser adapter over a source that fails between chunks: the chunks fed
// to an unfinished parse go back into the source, so parsing again after the
// fault reads every value once.
#include "support/FaultInjection.hpp"

#include <pellam/Parse.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Parse;
using namespace PellamTest;

Parser<std::optional<std::int64_t>> numbers() {
  return skipSpace() >>
         ((endOfInput() >> pure(std::optional<std::int64_t>())) |
          decimal<std::int64_t>().map([](std::int64_t n) { return std::optional(n); }));
}

TEST(ParseFaults, ParsingAgainAfterASourceFaultLosesNoInput) {
  const std::string input = "12 3456 7 890123 45 6 78901234567";
  const std::vector<std::int64_t> expected = {12, 3456, 7, 890123, 45, 6, 78901234567};
  for (const auto& chunks : {oneByteChunks(input), randomChunks(input, 4, 5),
                             withEmptyChunks(randomChunks(input, 9, 3))}) {
    for (std::size_t failAt = 0; failAt <= chunks.size(); ++failAt) {
      FaultySource<ByteString> source(chunks);
      source.failAfterValues(failAt).failAfterValues(failAt + 2);
      auto values = parserToInputStream(numbers(), source.stream());
      EXPECT_EQ(drainRetrying(values), expected) << "fault after chunk " << failAt;
      EXPECT_GE(source.faults(), 1);
    }
  }
}

}  // namespace
