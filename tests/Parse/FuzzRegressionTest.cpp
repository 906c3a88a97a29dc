// Inputs the parser fuzz target found mishandled, kept as regression tests.
#include "support/FaultInjection.hpp"

#include <pellam/List/List.hpp>
#include <pellam/Parse.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Parse;

// Nested lists: "[" list* "]", giving the depth.
Parser<int> nesting() {
  return recursive<int>([](Parser<int> self) {
    return (byte('[') >> many(self) << byte(']')).map([](std::vector<int> inner) {
      int deepest = 0;
      for (int d : inner) deepest = std::max(deepest, d);
      return deepest + 1;
    });
  });
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Input nested deeper than the recursion limit once overflowed the stack;
// now it fails as a parse, the same way however it is cut.
TEST(ParseFuzzRegression, DeepNestingFailsInsteadOfOverflowingTheStack) {
  const std::string deep = nested(100000);
  for (const auto& chunks : {std::vector<ByteString>{ByteString(deep)},
                             PellamTest::oneByteChunks(deep.substr(0, 3000))}) {
    // (The message is that of the last failure, after backtracking out of
    // the refused level: here the missing ']'.)
    EXPECT_THROW(parseFromStream(nesting(), List::fromList(chunks)), ParseException);
  }
}

TEST(ParseFuzzRegression, NestingWithinTheLimitParsesHoweverCut) {
  const int depth = Parse::detail::kMaxRecursionDepth;
  const std::string ok = nested(depth);
  EXPECT_EQ(parseFromStream(nesting(), List::fromList(std::vector<ByteString>{ByteString(ok)})),
            depth);
  EXPECT_EQ(parseFromStream(nesting(), List::fromList(PellamTest::oneByteChunks(ok))), depth);
  EXPECT_EQ(parseFromStream(nesting(), List::fromList(PellamTest::randomChunks(ok, 3, 17))), depth);
  // Many shallow levels in a row never add up.
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "[[]]";
  EXPECT_EQ(
      parseFromStream(many(nesting()), List::fromList(std::vector<ByteString>{ByteString(wide)}))
          .size(),
      5000u);
}

}  // namespace
