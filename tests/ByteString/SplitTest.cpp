/*
 * Checks the splitters lines, splitOn, words and their bounded forms, and the joining sinks
 * unlines and unwords. A splitter shares its source with the caller: after each piece the unread
 * rest of the chunk is back in the source, so tests read the splitter and the source in turn.
 * Pieces that span chunks are joined, and bytes already gathered must survive a failing read or a
 * piece over the limit.
 */
#include "support/Probes.hpp"

#include <pellam/ByteString.hpp>

#include <gtest/gtest.h>

using namespace Pellam;
using namespace Pellam::ByteStreams;
using PellamTest::chunkStream;
using PellamTest::drain;
using Strings = std::vector<std::string>;

namespace {

struct SplitCase {
  const char* description;
  Strings chunks;
  Strings want;
};

class Lines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Lines, CutsAtLineFeeds) {
  EXPECT_EQ(drain(lines(chunkStream(GetParam().chunks))), GetParam().want)
      << GetParam().description;
}

// Once there is at least one chunk, n line feeds give n + 1 pieces, so "a\nb\n" ends with an empty
// piece and a single empty chunk gives one. No chunks give no pieces.
INSTANTIATE_TEST_SUITE_P(
    Split, Lines,
    ::testing::Values(SplitCase{"final line feed gives an empty piece", {"a\nb\n"}, {"a", "b", ""}},
                      SplitCase{"a piece across chunks", {"ab", "cd"}, {"abcd"}},
                      SplitCase{"a lone line feed", {"\n"}, {"", ""}},
                      SplitCase{"no chunks", {}, {}}, SplitCase{"one empty chunk", {""}, {""}},
                      SplitCase{"carriage return stays", {"a\r\n"}, {"a\r", ""}},
                      SplitCase{"delimiter ends a chunk", {"a\n", "b"}, {"a", "b"}},
                      SplitCase{"delimiter ends the last chunk", {"a\n", ""}, {"a", ""}}));

TEST(SplitOn, JoinsPiecesAcrossChunks) {
  auto pieces =
      splitOn([](unsigned char b) { return b == ' '; }, chunkStream({"ab cd e", "f  gh"}));
  // "e" and "f" join across the chunk boundary, and the two spaces in a row enclose an empty
  // piece.
  EXPECT_EQ(drain(pieces), (Strings{"ab", "cd", "ef", "", "gh"}));
}

TEST(SplitOn, RestOfTheChunkGoesBackIntoTheSource) {
  auto in = chunkStream({"ab\ncd\nef"});
  auto split = lines(in);
  EXPECT_EQ(split._read()->view(), "ab");
  EXPECT_EQ(drain(in), Strings{"cd\nef"});
}

TEST(SplitOn, PiecesInOneChunkAreSlicesOfIt) {
  const ByteString chunk("ab\ncd\n");
  auto split = lines(fromByteString(chunk));
  EXPECT_EQ(split._read()->data(), chunk.data());
  // The second piece starts 3 bytes in, after "ab" and its line feed, in the same storage.
  EXPECT_EQ(split._read()->data(), chunk.data() + 3);
}

TEST(SplitOn, PendingPiecesSurviveAnExceptionOfTheSource) {
  // The second read throws.
  auto in = PellamTest::FaultySource<ByteString>(PellamTest::byteChunks({"ab", "cd\n"}))
                .failOnRead(2)
                .stream();
  auto split = lines(in);
  // "ab" has no line feed, so the splitter reads again and meets the fault. It must hold on to
  // "ab", which the next read joins with "cd".
  EXPECT_THROW(split._read(), std::runtime_error);
  EXPECT_EQ(drain(split), (Strings{"abcd", ""}));
}

TEST(Words, SkipsWhiteSpaceOfAllKinds) {
  EXPECT_EQ(drain(words(chunkStream({"  a\tb\n"}))), (Strings{"a", "b"}));
  // 0xA0 separates words but 0x85 does not, so "b\x85c" stays one word. The literals are split
  // because "b" and "c" would be taken as hex digits of the escapes.
  EXPECT_EQ(drain(words(chunkStream({"a\xA0"
                                     "b\x85"
                                     "c\v\f\rd"}))),
            (Strings{"a",
                     "b\x85"
                     "c",
                     "d"}));
  EXPECT_EQ(drain(words(chunkStream({"   ", ""}))), Strings{});
  auto w = words(chunkStream({"x y"}));
  w._unRead(ByteString(" \t"));  // only white space: skipped
  // This value was pushed back last and so comes out first. It comes out whole, as push-backs are
  // not split into words again.
  w._unRead(ByteString("q r"));
  EXPECT_EQ(drain(w), (Strings{"q r", "x", "y"}));
}

TEST(Words, WhiteSpaceSet) {
  std::string spaces;
  for (int b = 0; b < 256; ++b) {
    if (isSpaceByte(static_cast<unsigned char>(b))) spaces.push_back(static_cast<char>(b));
  }
  // The loop goes upwards through the byte values, so the expected string has to be in ascending
  // order.
  EXPECT_EQ(spaces, "\t\n\v\f\r \xA0");
}

TEST(UnlinesUnwords, JoinWithSeparateWrites) {
  PellamTest::Recorder rec;
  auto out = unlines(rec.stream());
  for (const char* piece : {"a", "", "b"}) out._write(ByteString(piece));
  out._write(std::nullopt);
  out._write(ByteString("late"));
  // The line feed follows every piece, even an empty one, as a write of its own.
  EXPECT_EQ(*rec.log, (Strings{"a", "\n", "", "\n", "b", "\n", "<eos>"}));

  PellamTest::Recorder words;
  auto joined = unwords(words.stream());
  for (const char* w : {"a", "b", "c"}) joined._write(ByteString(w));
  joined._write(std::nullopt);
  joined._write(ByteString("late"));
  joined._write(std::nullopt);
  // The separator stands between pieces, so none follows "c", and a second end of stream is not
  // passed on.
  EXPECT_EQ(*words.log, (Strings{"a", " ", "b", " ", "c", "<eos>"}));
}

TEST(LinesBounded, ThrowsWithoutLosingTheLongLine) {
  auto in = chunkStream({"ok\nthis line is far", " too long\nnext\n"});
  auto bounded = linesBounded(8, in);
  EXPECT_EQ(bounded._read()->view(), "ok");
  EXPECT_THROW(bounded._read(), PieceTooLongException);
  // The caller decides: here it skips the long line by reading the source.
  auto skipped = takeBytesWhile([](unsigned char b) { return b != '\n'; }, in);
  // The exception leaves the whole line in the source, including the part read from the first
  // chunk. The caller has to remove it and its line feed before bounded can go on.
  EXPECT_EQ(skipped->view(), "this line is far too long");
  EXPECT_EQ(readExactly(1, in).view(), "\n");
  EXPECT_EQ(drain(bounded), (Strings{"next", ""}));
}

TEST(LinesBounded, APieceOfExactlyTheLimitPasses) {
  EXPECT_EQ(drain(linesBounded(3, chunkStream({"ab", "c\nxyz"}))), (Strings{"abc", "xyz"}));
  // A limit of 0 still admits empty pieces; a negative limit is refused on construction.
  EXPECT_EQ(drain(linesBounded(0, chunkStream({"\n\n"}))), (Strings{"", "", ""}));
  EXPECT_THROW(linesBounded(-1, chunkStream({})), std::invalid_argument);
}

TEST(LinesBounded, DoesNotScanPastTheLimit) {
  std::int64_t scanned = 0;
  auto bounded = splitOnBounded(
      4,
      [&](unsigned char b) {
        ++scanned;
        return b == '\n';
      },
      chunkStream({std::string(1000, 'x') + "\n"}));
  EXPECT_THROW(bounded._read(), PieceTooLongException);
  // Four bytes fill the limit, and the fifth must be looked at because a delimiter there would
  // make the piece fit. The other 996 bytes are not scanned.
  EXPECT_EQ(scanned, 5);
}

}  // namespace
