// The splitters over every kind of source: what stays in the source after
// each piece, a predicate that throws, and the order in which a bounded
// splitter puts a too-long piece back. Pieces are all different, so that a
// piece put back in the wrong place or twice shows.
#include "SourceKinds.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace Pellam;
using namespace Pellam::ByteStreams;
using PellamTest::Chunks;
using PellamTest::remaining;
using PellamTest::SourceKind;
using PellamTest::sourceKinds;
using Strings = std::vector<std::string>;

class SplitOverSource : public ::testing::TestWithParam<SourceKind> {};

// The chunks a splitter leaves in its source after the piece that ends with
// the delimiter at byte `at` of the text: the rest of that chunk, if any,
// then every later chunk as it was.
Chunks restAfter(const Chunks& chunks, std::size_t at) {
  Chunks rest;
  std::size_t start = 0;
  for (const std::string& c : chunks) {
    if (start + c.size() <= at) {
      start += c.size();
      continue;
    }
    if (start > at) {
      rest.push_back(c);
    } else if (at + 1 < start + c.size()) {
      rest.push_back(c.substr(at + 1 - start));
    }
    start += c.size();
  }
  return rest;
}

TEST_P(SplitOverSource, TheRestOfTheChunkStaysInTheSourceAfterEachLine) {
  const SourceKind& kind = GetParam();
  const std::string text = "a\n\nbc\nd";
  const Strings want{"a", "", "bc", "d"};
  for (const Chunks& chunks : PellamTest::allChunkings(text)) {
    auto in = kind.make(chunks);
    auto split = lines(in);
    std::size_t from = 0;
    for (const std::string& line : want) {
      std::optional<ByteString> got = split._read();
      ASSERT_TRUE(got) << kind.name << ": " << ::testing::PrintToString(chunks);
      ASSERT_EQ(got->toString(), line) << kind.name << ": " << ::testing::PrintToString(chunks);
      const std::size_t at = text.find('\n', from);
      const Strings left = remaining(in);
      if (at == std::string::npos) {
        ASSERT_TRUE(left.empty()) << kind.name;
        break;
      }
      ASSERT_EQ(PellamTest::joined(left), text.substr(at + 1))
          << kind.name << ": " << ::testing::PrintToString(chunks);
      if (kind.keepsChunks) {
        ASSERT_EQ(left, restAfter(chunks, at))
            << kind.name << ": " << ::testing::PrintToString(chunks);
      }
      from = at + 1;
    }
    ASSERT_FALSE(split._read()) << kind.name;
  }
}

TEST_P(SplitOverSource, AThrowingPredicateKeepsTheChunkItWasScanning) {
  const SourceKind& kind = GetParam();
  // The predicate throws at the first '!' it sees, once.
  const Chunks chunks{"ab,c", "d!e,f", "g"};
  for (bool readSourceAfter : {false, true}) {
    auto in = kind.make(chunks);
    auto thrown = std::make_shared<bool>(false);
    auto split = splitOn(
        [thrown](unsigned char b) {
          if (b == '!' && !std::exchange(*thrown, true)) throw std::runtime_error("predicate");
          return b == ',';
        },
        in);
    EXPECT_EQ(split._read()->toString(), "ab") << kind.name;
    EXPECT_THROW(split._read(), std::runtime_error) << kind.name;
    if (readSourceAfter) {
      // The chunk whose scan threw is what the source gives next.
      // (A handle cuts its own chunks: there the chunk holds the '!' and
      // is a tail of what followed "ab,".)
      const Strings left = remaining(in);
      const std::string rest = PellamTest::joined(left);
      if (kind.keepsChunks) {
        EXPECT_EQ(left, (Strings{"d!e,f", "g"})) << kind.name;
      } else {
        EXPECT_NE(rest.find('!'), std::string::npos) << kind.name;
        EXPECT_TRUE(std::string("cd!e,fg").ends_with(rest)) << kind.name << ": " << rest;
      }
    } else {
      // Nothing is lost: the piece begun before the throw goes on.
      EXPECT_EQ(PellamTest::drain(split), (Strings{"cd!e", "fg"})) << kind.name;
    }
  }
}

TEST_P(SplitOverSource, ATooLongPieceGoesBackInItsOrder) {
  const SourceKind& kind = GetParam();
  const Chunks chunks{"ok\nab", "cd", "", "ef", "gh\nij", "\nkl"};
  auto in = kind.make(chunks);
  auto bounded = linesBounded(5, in);
  EXPECT_EQ(bounded._read()->toString(), "ok") << kind.name;
  EXPECT_THROW(bounded._read(), PieceTooLongException) << kind.name;
  // "ab" and "cd" are back in front of "ef", the chunk that overflowed.
  const Strings left = remaining(in);
  EXPECT_EQ(PellamTest::joined(left), "abcdefgh\nij\nkl") << kind.name;
  if (kind.keepsChunks) {
    EXPECT_EQ(left, (Strings{"ab", "cd", "ef", "gh\nij", "\nkl"})) << kind.name;
  }
  // It throws again until the caller removes the long piece from the source.
  EXPECT_THROW(bounded._read(), PieceTooLongException) << kind.name;
  EXPECT_EQ(readExactly(9, in).toString(), "abcdefgh\n") << kind.name;
  EXPECT_EQ(PellamTest::drain(bounded), (Strings{"ij", "kl"})) << kind.name;
}

TEST_P(SplitOverSource, ReadersThatTakeAPrefixLeaveTheRest) {
  const SourceKind& kind = GetParam();
  auto in = kind.make({"", "abc", "de", "", "fgh"});
  EXPECT_EQ(readExactly(4, in).toString(), "abcd") << kind.name;
  EXPECT_EQ(takeBytesWhile([](unsigned char b) { return b != 'g'; }, in)->toString(), "ef")
      << kind.name;
  const Strings left = remaining(in);
  EXPECT_EQ(PellamTest::joined(left), "gh") << kind.name;
  if (kind.keepsChunks) {
    EXPECT_EQ(left, Strings{"gh"}) << kind.name;
  }
  EXPECT_THROW(readExactly(3, in), ReadTooShortException) << kind.name;
}

TEST_P(SplitOverSource, TakeBytesWhileKeepsEverythingWhenThePredicateThrows) {
  const SourceKind& kind = GetParam();
  auto in = kind.make({"ab", "c!d"});
  EXPECT_THROW(takeBytesWhile(
                   [](unsigned char b) {
                     if (b == '!') throw std::runtime_error("predicate");
                     return true;
                   },
                   in),
               std::runtime_error)
      << kind.name;
  const Strings left = remaining(in);
  EXPECT_EQ(PellamTest::joined(left), "abc!d") << kind.name;
  if (kind.keepsChunks) {
    EXPECT_EQ(left, (Strings{"ab", "c!d"})) << kind.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, SplitOverSource, ::testing::ValuesIn(sourceKinds()),
                         PellamTest::sourceKindName);

}  // namespace
