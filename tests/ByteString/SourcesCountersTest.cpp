/*
 * Checks the byte stream exceptions, the sources built from strict and lazy byte strings, the byte
 * counters, and the readers readExactly and takeBytesWhile. Sources are lists of chunks or
 * producers that count their calls; a test reads a prefix and then drains the same stream to see
 * what was left in it. Output tests write into a Recorder, whose log shows each chunk and the end
 * of stream as "<eos>". Several tests depend on call order, because reads, push-backs and count
 * calls change state that the next line observes.
 */
#include "support/Probes.hpp"

#include <pellam/ByteString.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <thread>

using namespace Pellam;
using namespace Pellam::ByteStreams;
using PellamTest::chunkStream;
using PellamTest::drain;
using Strings = std::vector<std::string>;

namespace {

TEST(Exceptions, MessagesAreFixed) {
  EXPECT_STREQ(TooManyBytesReadException().what(), "Too many bytes read");
  EXPECT_STREQ(TooFewBytesWrittenException().what(), "Too few bytes written");
  EXPECT_STREQ(TooManyBytesWrittenException().what(), "Too many bytes written");
  EXPECT_STREQ(RateTooSlowException().what(), "Input rate too slow");
  EXPECT_STREQ(PieceTooLongException().what(), "Piece too long");
  // The extremes check that the sign and all 19 digits of a 64-bit count fit the message.
  for (auto [n, text] : {std::pair<std::int64_t, const char*>{10, "Short read, expected 10 bytes"},
                         {0, "Short read, expected 0 bytes"},
                         {-7, "Short read, expected -7 bytes"},
                         {INT64_MIN, "Short read, expected -9223372036854775808 bytes"},
                         {INT64_MAX, "Short read, expected 9223372036854775807 bytes"}}) {
    ReadTooShortException e(n);
    EXPECT_STREQ(e.what(), text);
    EXPECT_EQ(e.expected(), n);
    // A copied exception must carry the full text too, since what() returns a pointer into storage
    // that has to stay valid for the copy.
    ReadTooShortException copy = e;
    EXPECT_STREQ(copy.what(), text);
  }
}

// An empty ByteString still counts as one chunk here, whereas an empty LazyByteString gives none.
TEST(Sources, FromByteStringGivesOneChunkEvenWhenEmpty) {
  auto s = fromByteString(ByteString());
  EXPECT_EQ(drain(s), Strings{""});
  Internal::unRead(ByteString("x"), s);
  EXPECT_EQ(drain(s), Strings{"x"});  // pushed back values still come out after the end
  EXPECT_EQ(drain(fromByteString(ByteString("abc"))), Strings{"abc"});
}

TEST(Sources, FromLazyByteStringIsLazy) {
  EXPECT_EQ(drain(fromLazyByteString(LazyByteString())), Strings{});
  int produced = 0;
  // The producer counts its calls, which shows when each chunk is made: none on construction, one
  // for the first read.
  auto lazy = LazyByteString::fromProducer([&]() -> std::optional<ByteString> {
    ++produced;
    if (produced == 1) return ByteString("ab");
    if (produced == 2) return ByteString("c");
    return std::nullopt;
  });
  auto s = fromLazyByteString(lazy);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(s._read()->view(), "ab");
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(drain(s), Strings{"c"});
}

TEST(Sources, WriteLazyByteStringLeavesTheSinkOpen) {
  PellamTest::Recorder rec;
  auto out = rec.stream();
  writeLazyByteString(LazyByteString({ByteString("ab"), ByteString(), ByteString("c")}), out);
  writeLazyByteString(LazyByteString(), out);
  out._write(ByteString("later"));
  // The empty chunk is not passed on, and no "<eos>" stands before "later": neither call ends the
  // sink, not even the one with an empty string.
  EXPECT_EQ(*rec.log, (Strings{"ab", "c", "later"}));
}

TEST(Counters, CountInputIsCumulativeAndTakesPushBacksOff) {
  auto [in, count] = countInput(chunkStream({"abc", "de"}));
  in._read();
  auto de = in._read();
  in._unRead(*de);
  // Reading "abc" and "de" makes 5, and pushing "de" back takes 2 off. The second call gives 3
  // again because fetching does not reset this counter.
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(drain(in), Strings{"de"});
  EXPECT_EQ(count(), 5);
  EXPECT_FALSE(in._read());
  EXPECT_EQ(count(), 5);
}

// Each fetch returns the bytes since the previous one: 3, then 0, then 2 for "de". What is written
// after the end is neither counted nor passed on, while an empty chunk is passed on and adds 0.
TEST(Counters, CountOutputTakesAndResets) {
  PellamTest::Recorder rec;
  auto [out, count] = countOutput(rec.stream());
  out._write(ByteString("abc"));
  out._write(ByteString());
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(count(), 0);
  out._write(ByteString("de"));
  out._write(std::nullopt);
  out._write(ByteString("ignored"));
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(*rec.log, (Strings{"abc", "", "de", "<eos>"}));
}

TEST(Counters, CountOutputFetchMayRunInAnotherThread) {
  auto [out, count] = countOutput(Internal::nullOutput<ByteString>());
  std::int64_t fetched = 0;
  // The thread alone adds to fetched until join, so a plain integer is enough.
  std::thread fetcher([&, count = count] {
    for (int i = 0; i < 1000; ++i) fetched += count();
  });
  const ByteString chunk("abcd");
  for (int i = 0; i < 10000; ++i) out._write(chunk);
  fetcher.join();
  // Bytes written after the thread's last fetch are still in the counter. Without this call the
  // sum could fall short of 10000 writes of 4 bytes.
  fetched += count();
  EXPECT_EQ(fetched, 40000);  // every byte counted exactly once
}

TEST(ReadExactly, CutsAndPushesBackTheRest) {
  struct Case {
    std::int64_t n;
    Strings chunks;
    std::string want;
    Strings rest;
  };
  // With n = 2, the chunks "", "a", "", "bc" give "ab", and only "c" goes back. A count of -1
  // yields no bytes and leaves "ab", "c" as they were.
  for (const Case& c : {Case{3, {"ab", "cde"}, "abc", {"de"}}, Case{3, {"ab", "c"}, "abc", {}},
                        Case{0, {"ab"}, "", {"ab"}}, Case{-1, {"ab", "c"}, "", {"ab", "c"}},
                        Case{-1, {"", "ab"}, "", {"ab"}},  // the empty chunk read is taken
                        Case{2, {"", "a", "", "bc"}, "ab", {"c"}}}) {
    auto in = chunkStream(c.chunks);
    EXPECT_EQ(readExactly(c.n, in).view(), c.want) << c.n;
    EXPECT_EQ(drain(in), c.rest) << c.n;
  }
}

TEST(ReadExactly, ReadsNothingForZeroAndThrowsTheRequestedCount) {
  int reads = 0;
  auto counting = Internal::makeInputStream<ByteString>([&]() -> std::optional<ByteString> {
    ++reads;
    return std::nullopt;
  });
  EXPECT_TRUE(readExactly(0, counting).empty());
  EXPECT_EQ(reads, 0);
  try {
    // The exception reports the 3 bytes asked for, not the 1 that was missing.
    readExactly(3, chunkStream({"ab"}));
    FAIL();
  } catch (const ReadTooShortException& e) {
    EXPECT_STREQ(e.what(), "Short read, expected 3 bytes");
  }
  try {
    // Unlike zero, a negative count does look at the stream, so at its end it throws.
    readExactly(-2, chunkStream({}));
    FAIL();
  } catch (const ReadTooShortException& e) {
    EXPECT_EQ(e.expected(), -2);
  }
}

// The end that readExactly and takeBytesWhile meet while they look at the
// next chunk is the stream's own: it sticks, and the producer is not asked
// again.
TEST(ReadExactly, TheEndItMeetsIsSticky) {
  int reads = 0;
  auto counting = Internal::makeInputStream<ByteString>([&]() -> std::optional<ByteString> {
    ++reads;
    return std::nullopt;
  });
  EXPECT_THROW(readExactly(3, counting), ReadTooShortException);
  EXPECT_EQ(takeBytesWhile([](unsigned char) { return true; }, counting), std::nullopt);
  EXPECT_EQ(counting._read(), std::nullopt);
  EXPECT_EQ(reads, 1);
}

TEST(ReadExactly, SingleChunkResultSharesItsStorage) {
  const ByteString chunk("abcdef");
  auto in = fromByteString(chunk);
  // Equal data pointers prove that the result is a slice of the chunk and not a copy; the rest
  // begins 4 bytes into the same storage.
  EXPECT_EQ(readExactly(4, in).data(), chunk.data());
  EXPECT_EQ(in._read()->data(), chunk.data() + 4);
  // Empty chunks before it add nothing to join.
  auto behindEmpties = chunkStream({"", ""});
  // Push-backs are read last in, first out, so the stream now holds "", the chunk, "", "".
  behindEmpties._unRead(chunk);
  behindEmpties._unRead(ByteString());
  EXPECT_EQ(readExactly(6, behindEmpties).data(), chunk.data());
}

TEST(TakeBytesWhile, Digits) {
  auto digit = [](unsigned char b) { return std::isdigit(b) != 0; };
  struct Case {
    Strings chunks;
    std::optional<std::string> want;
    Strings rest;
  };
  // An empty result and nullopt differ: "ab" has bytes but no leading digit and gives "", while a
  // stream with no chunks gives nullopt.
  for (const Case& c :
       {Case{{"12ab"}, "12", {"ab"}}, Case{{"ab"}, "", {"ab"}}, Case{{"12", "34"}, "1234", {}},
        Case{{}, std::nullopt, {}}, Case{{"1", "", "2a", "b"}, "12", {"a", "b"}}}) {
    auto in = chunkStream(c.chunks);
    auto got = takeBytesWhile(digit, in);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->view(), *c.want);
    }
    EXPECT_EQ(drain(in), c.rest);
  }
}

TEST(TakeBytesWhile, StopsCallingThePredicateAtTheFirstFailure) {
  std::string seen;
  auto got = takeBytesWhile(
      [&](unsigned char b) {
        seen.push_back(static_cast<char>(b));
        return b != 0xFF;
      },
      chunkStream({"ab\xff"
                   "cd"}));
  EXPECT_EQ(got->view(), "ab");
  EXPECT_EQ(seen, "ab\xff");  // bytes are given unsigned; nothing after the stop
}

}  // namespace
