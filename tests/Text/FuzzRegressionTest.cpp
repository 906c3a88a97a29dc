// Inputs the UTF-8 fuzz target found decoded differently depending on the
// chunking, kept as regression tests.
#include "support/FaultInjection.hpp"

#include <pellam/List/List.hpp>
#include <pellam/Text.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::TextStreams;

std::vector<Utf8Error> errorsSeen(const std::vector<ByteString>& chunks) {
  std::vector<Utf8Error> seen;
  auto texts = decodeUtf8With(
      [&seen](const DecodeError& e) -> std::optional<char32_t> {
        seen.push_back(e._error);
        return replacementCharacter;
      },
      List::fromList(chunks));
  while (texts._read()) {
  }
  return seen;
}

std::optional<Utf8Error> strictError(const std::vector<ByteString>& chunks) {
  auto texts = decodeUtf8(List::fromList(chunks));
  try {
    while (texts._read()) {
    }
  } catch (const Utf8DecodeException& e) {
    return e.error()._error;
  }
  return std::nullopt;
}

// A start byte kept back at the end of a chunk cuts short the sequence
// before it: that sequence is interrupted, as in the whole input, not
// "incomplete at the end of the input".
TEST(Utf8FuzzRegression, ASequenceCutByAKeptBackStartByteIsInterrupted) {
  struct Case {
    const char* what;
    std::vector<ByteString> chunks;
  };
  const std::string whole =
      "x\xCE\xCE"
      "y\xE2\x82\xF0\x9F"
      "z";
  const Case cases[] = {
      {"one chunk", {ByteString(whole)}},
      {"cut after two lead bytes",
       {ByteString("x\xCE\xCE"), ByteString("y\xE2\x82\xF0\x9F"
                                            "z")}},
      {"cut after a short sequence and a lead byte",
       {ByteString("x\xCE\xCE"
                   "y\xE2\x82\xF0"),
        ByteString("\x9F"
                   "z")}},
      {"one byte at a time", PellamTest::oneByteChunks(whole)},
  };
  const std::vector<Utf8Error> expected = {
      Utf8Error::InterruptedSequence, Utf8Error::InterruptedSequence,
      Utf8Error::InterruptedSequence, Utf8Error::InterruptedSequence};
  for (const Case& c : cases) {
    EXPECT_EQ(errorsSeen(c.chunks), expected) << c.what;
    EXPECT_EQ(strictError(c.chunks), Utf8Error::InterruptedSequence) << c.what;
  }
  // At the very end of the input a short sequence is incomplete, however cut.
  EXPECT_EQ(strictError({ByteString("ab\xE2"), ByteString("\x82")}), Utf8Error::IncompleteSequence);
  EXPECT_EQ(errorsSeen({ByteString("ab\xE2\x82")}),
            std::vector<Utf8Error>{Utf8Error::IncompleteSequence});
}

}  // namespace
