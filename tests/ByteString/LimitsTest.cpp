#include "StreamHelpers.hpp"

#include <gtest/gtest.h>

using namespace Pellam;
using namespace Pellam::ByteStreams;
using PellamTest::chunkStream;
using PellamTest::drain;
using Strings = std::vector<std::string>;

namespace {

// A source that counts how often it is read.
struct CountingSource {
  std::shared_ptr<int> reads = std::make_shared<int>(0);
  InputStream<ByteString> in;
  explicit CountingSource(Strings chunks) : in(make(std::move(chunks))) {}
  InputStream<ByteString> make(Strings chunks) {
    auto inner = chunkStream(chunks);
    return InputStream<ByteString>([inner, reads = reads] { ++*reads; return inner._read(); },
                                   [inner](ByteString b) { inner._unRead(std::move(b)); });
  }
};

TEST(TakeBytes, CutsTheCrossingChunkAndLeavesTheRest) {
  auto in = chunkStream({"abc", "defg"});
  auto limited = takeBytes(5, in);
  EXPECT_EQ(drain(limited), (Strings{"abc", "de"}));
  EXPECT_EQ(drain(in), Strings{"fg"});
}

TEST(TakeBytes, NeverReadsPastTheLimit) {
  for (std::int64_t n : {0, 3}) {
    CountingSource src({"abc", "def"});
    auto limited = takeBytes(n, src.in);
    drain(limited);
    EXPECT_FALSE(limited._read());
    EXPECT_EQ(*src.reads, n == 0 ? 0 : 1) << n;
  }
}

TEST(TakeBytes, PushBackRaisesTheAllowance) {
  auto limited = takeBytes(5, chunkStream({"abc", "defg"}));
  ASSERT_EQ(limited._read()->view(), "abc");
  limited._unRead(ByteString("bc"));
  EXPECT_EQ(drain(limited), (Strings{"bc", "de"}));
  // At the limit, a push-back makes the bytes readable again.
  limited._unRead(ByteString("e"));
  EXPECT_EQ(drain(limited), Strings{"e"});
}

TEST(TakeBytes, PrimeRunsTheEndActionOnEachEarlyEnd) {
  int ends = 0;
  auto limited = takeBytesPrime(
      10,
      [&]() -> std::optional<ByteString> {
        ++ends;
        return ends == 1 ? std::optional<ByteString>(ByteString("tail")) : std::nullopt;
      },
      chunkStream({"ab"}));
  EXPECT_EQ(drain(limited), (Strings{"ab", "tail"}));
  EXPECT_EQ(ends, 2);
}

TEST(TakeExactly, ThrowsTheRequestedCountWhenShort) {
  auto limited = takeExactly(5, chunkStream({"ab"}));
  EXPECT_EQ(limited._read()->view(), "ab");
  try {
    limited._read();
    FAIL();
  } catch (const ReadTooShortException& e) {
    EXPECT_STREQ(e.what(), "Short read, expected 5 bytes");
  }
  auto exact = takeExactly(2, chunkStream({"ab", "c"}));
  EXPECT_EQ(drain(exact), Strings{"ab"});
}

TEST(ThrowIfProducesMoreThan, PassesTheLimitThenThrows) {
  auto over = throwIfProducesMoreThan(4, chunkStream({"abc", "def"}));
  EXPECT_EQ(over._read()->view(), "abc");
  EXPECT_EQ(over._read()->view(), "d");
  EXPECT_THROW(over._read(), TooManyBytesReadException);
  auto exact = throwIfProducesMoreThan(4, chunkStream({"abc", "d", ""}));
  EXPECT_EQ(drain(exact), (Strings{"abc", "d", ""}));  // an empty chunk is no excess
}

TEST(GiveBytes, DropsTheExcessSilently) {
  PellamTest::Recorder rec;
  auto out = giveBytes(4, rec.stream());
  for (const char* c : {"abc", "def", "g", ""}) out._write(ByteString(c));
  out._write(std::nullopt);
  out._write(ByteString("x"));
  out._write(std::nullopt);
  EXPECT_EQ(*rec.log, (Strings{"abc", "d", "", "<eos>"}));
}

TEST(GiveExactly, RequiresExactlyN) {
  {
    PellamTest::Recorder rec;
    auto out = giveExactly(3, rec.stream());
    out._write(ByteString("ab"));
    out._write(ByteString("c"));
    out._write(std::nullopt);
    EXPECT_EQ(*rec.log, (Strings{"ab", "c", "<eos>"}));
  }
  {
    PellamTest::Recorder rec;
    auto out = giveExactly(3, rec.stream());
    out._write(ByteString("ab"));
    EXPECT_THROW(out._write(std::nullopt), TooFewBytesWrittenException);
    out._write(ByteString("c"));  // closed all the same
    out._write(std::nullopt);
    EXPECT_EQ(*rec.log, Strings{"ab"});
  }
  {
    PellamTest::Recorder rec;
    auto out = giveExactly(3, rec.stream());
    EXPECT_THROW(out._write(ByteString("abcd")), TooManyBytesWrittenException);
    out._write(ByteString("abc"));  // the refused chunk left the count alone
    out._write(std::nullopt);
    EXPECT_EQ(*rec.log, (Strings{"abc", "<eos>"}));
  }
}

TEST(ThrowIfConsumesMoreThan, AllowsLessAndRefusesMore) {
  PellamTest::Recorder rec;
  auto out = throwIfConsumesMoreThan(3, rec.stream());
  out._write(ByteString("ab"));
  EXPECT_THROW(out._write(ByteString("cd")), TooManyBytesWrittenException);
  out._write(std::nullopt);
  EXPECT_EQ(*rec.log, (Strings{"ab", "<eos>"}));
}

}  // namespace
