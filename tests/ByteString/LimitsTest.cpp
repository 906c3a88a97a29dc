#include "support/Probes.hpp"

#include <pellam/ByteString.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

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
    return InputStream<ByteString>(
        [inner, reads = reads] {
          ++*reads;
          return inner._read();
        },
        [inner](ByteString b) { inner._unRead(std::move(b)); });
  }
};

// A chunk that ends exactly at the limit passes whole and leaves nothing
// behind, not even an empty chunk.
TEST(TakeBytes, CutsTheCrossingChunkAndLeavesTheRest) {
  struct Case {
    std::int64_t n;
    Strings chunks, passed, rest;
  };
  for (const Case& c :
       {Case{5, {"abc", "defg"}, {"abc", "de"}, {"fg"}}, Case{3, {"abc", "de"}, {"abc"}, {"de"}},
        Case{5, {"abc", "de", "f"}, {"abc", "de"}, {"f"}}}) {
    SCOPED_TRACE(c.n);
    auto in = chunkStream(c.chunks);
    EXPECT_EQ(drain(takeBytes(c.n, in)), c.passed);
    EXPECT_EQ(drain(in), c.rest);
    // throwIfProducesMoreThan cuts the same way (read only up to the limit).
    auto again = chunkStream(c.chunks);
    auto bounded = throwIfProducesMoreThan(c.n, again);
    for (const std::string& chunk : c.passed) EXPECT_EQ(bounded._read()->toString(), chunk);
    EXPECT_EQ(drain(again), c.rest);
  }
}

// A chunk pushed back into takeBytes counts as given back even when the
// source refuses it: the allowance is raised first. throwIfProducesMoreThan
// raises it only once the chunk is back in the source, so a failed
// push-back never lets more through.
TEST(Limits, APushBackTheSourceRefuses) {
  struct Case {
    const char* name;
    std::function<InputStream<ByteString>(InputStream<ByteString>)> limit;
    Strings after;  // what reading on gives, "!too many" for the throw
  };
  const Case cases[] = {
      {"takeBytes", [](auto in) { return takeBytes(3, in); }, {"de"}},
      {"throwIfProducesMoreThan",
       [](auto in) { return throwIfProducesMoreThan(3, in); },
       {"!too many"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = chunkStream({"abc", "defg"});
    auto refuseOnce = std::make_shared<bool>(true);
    InputStream<ByteString> source([inner] { return inner._read(); },
                                   [inner, refuseOnce](ByteString b) {
                                     if (std::exchange(*refuseOnce, false))
                                       throw std::runtime_error("no push-back");
                                     inner._unRead(std::move(b));
                                   });
    auto limited = c.limit(source);
    ASSERT_EQ(limited._read()->view(), "abc");
    EXPECT_THROW(limited._unRead(ByteString("bc")), std::runtime_error);
    Strings after;
    try {
      while (std::optional<ByteString> chunk = limited._read()) after.push_back(chunk->toString());
    } catch (const TooManyBytesReadException&) {
      after.push_back("!too many");
    }
    EXPECT_EQ(after, c.after);
  }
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

namespace {

// What each read gave ("<eos>" ends, "!" + kind for a throw), up to the end
// or the first throw, and what stayed in the source ("ab", "cd").
struct ReadTrace {
  Strings reads;
  std::string rest;
  bool operator==(const ReadTrace&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ReadTrace& t) {
  return os << testing::PrintToString(t.reads) << " rest " << t.rest;
}

template <class Make>
ReadTrace traceReads(Make make) {
  auto in = chunkStream({"ab", "cd"});
  auto limited = make(in);
  ReadTrace t;
  for (int i = 0; i < 8; ++i) {
    try {
      std::optional<ByteString> c = limited._read();
      t.reads.push_back(c ? c->toString() : "<eos>");
      if (!c) break;
    } catch (const TooManyBytesReadException&) {
      t.reads.push_back("!too many");
      break;
    } catch (const ReadTooShortException&) {
      t.reads.push_back("!too short");
      break;
    }
  }
  for (const std::string& s : drain(in)) t.rest += s;
  return t;
}

// Writes "ab", "cd", "" and end of stream, carrying on after a throw: what
// each write did, and what reached the sink.
template <class Make>
std::pair<Strings, Strings> traceWrites(Make make) {
  PellamTest::Recorder rec;
  auto out = make(rec.stream());
  Strings outcomes;
  for (std::optional<ByteString> v :
       {std::optional<ByteString>(ByteString("ab")), std::optional<ByteString>(ByteString("cd")),
        std::optional<ByteString>(ByteString()), std::optional<ByteString>()}) {
    try {
      out._write(v);
      outcomes.push_back("ok");
    } catch (const TooManyBytesWrittenException&) {
      outcomes.push_back("!too many");
    } catch (const TooFewBytesWrittenException&) {
      outcomes.push_back("!too few");
    }
  }
  return {outcomes, *rec.log};
}

}  // namespace

// Every limit operation at the edges of its count, over a 4-byte source:
// n = -1, 0, 1, len - 1, len, len + 1. A negative count is used up by the
// first chunk that meets it (cut at k <= 0: nothing passes, the whole chunk
// stays), not thrown at.
TEST(Limits, EveryOperationAtTheEdgesOfItsCount) {
  const std::vector<std::int64_t> limits = {-1, 0, 1, 3, 4, 5};
  const std::vector<ReadTrace> throwing = {
      {{"", "!too many"}, "cd"},      {{"!too many"}, "cd"},       {{"a", "!too many"}, "cd"},
      {{"ab", "c", "!too many"}, ""}, {{"ab", "cd", "<eos>"}, ""}, {{"ab", "cd", "<eos>"}, ""}};
  const std::vector<ReadTrace> taking = {{{"<eos>"}, "abcd"},         {{"<eos>"}, "abcd"},
                                         {{"a", "<eos>"}, "bcd"},     {{"ab", "c", "<eos>"}, "d"},
                                         {{"ab", "cd", "<eos>"}, ""}, {{"ab", "cd", "<eos>"}, ""}};
  const std::vector<ReadTrace> exactly = {
      {{"<eos>"}, "abcd"},         {{"<eos>"}, "abcd"},         {{"a", "<eos>"}, "bcd"},
      {{"ab", "c", "<eos>"}, "d"}, {{"ab", "cd", "<eos>"}, ""}, {{"ab", "cd", "!too short"}, ""}};
  const std::vector<Strings> given = {{"", "<eos>"},
                                      {"", "<eos>"},
                                      {"a", "", "<eos>"},
                                      {"ab", "c", "", "<eos>"},
                                      {"ab", "cd", "", "<eos>"},
                                      {"ab", "cd", "", "<eos>"}};
  using Writes = std::pair<Strings, Strings>;
  const Strings allOk = {"ok", "ok", "ok", "ok"};
  const std::vector<Writes> givenExactly = {
      {{"!too many", "!too many", "!too many", "!too few"}, {}},
      {{"!too many", "!too many", "ok", "ok"}, {"", "<eos>"}},
      {{"!too many", "!too many", "ok", "!too few"}, {""}},
      {{"ok", "!too many", "ok", "!too few"}, {"ab", ""}},
      {allOk, {"ab", "cd", "", "<eos>"}},
      {{"ok", "ok", "ok", "!too few"}, {"ab", "cd", ""}}};
  const std::vector<Writes> consumed = {{{"!too many", "!too many", "!too many", "ok"}, {"<eos>"}},
                                        {{"!too many", "!too many", "ok", "ok"}, {"", "<eos>"}},
                                        {{"!too many", "!too many", "ok", "ok"}, {"", "<eos>"}},
                                        {{"ok", "!too many", "ok", "ok"}, {"ab", "", "<eos>"}},
                                        {allOk, {"ab", "cd", "", "<eos>"}},
                                        {allOk, {"ab", "cd", "", "<eos>"}}};
  for (std::size_t i = 0; i < limits.size(); ++i) {
    const std::int64_t n = limits[i];
    SCOPED_TRACE("n = " + std::to_string(n));
    EXPECT_EQ(traceReads([n](auto in) { return throwIfProducesMoreThan(n, in); }), throwing[i]);
    EXPECT_EQ(traceReads([n](auto in) { return takeBytes(n, in); }), taking[i]);
    EXPECT_EQ(traceReads([n](auto in) {
                return takeBytesPrime(
                    n, [] { return std::optional<ByteString>(); }, in);
              }),
              taking[i]);
    EXPECT_EQ(traceReads([n](auto in) { return takeExactly(n, in); }), exactly[i]);
    {
      PellamTest::Recorder rec;
      auto out = giveBytes(n, rec.stream());
      for (const char* c : {"ab", "cd", ""}) out._write(ByteString(c));
      out._write(std::nullopt);
      EXPECT_EQ(*rec.log, given[i]);
    }
    EXPECT_EQ(traceWrites([n](auto out) { return giveExactly(n, out); }), givenExactly[i]);
    EXPECT_EQ(traceWrites([n](auto out) { return throwIfConsumesMoreThan(n, out); }), consumed[i]);
  }
}

// A negative allowance raised by a push-back counts from where it was.
TEST(ThrowIfProducesMoreThan, NegativeCountRaisedByPushBack) {
  auto over = throwIfProducesMoreThan(-3, chunkStream({"abc", "de"}));
  over._unRead(ByteString("xy"));       // -3 + 2 = -1
  EXPECT_EQ(over._read()->view(), "");  // cut at -1: nothing passes, the allowance is used up
  EXPECT_THROW(over._read(), TooManyBytesReadException);
}
