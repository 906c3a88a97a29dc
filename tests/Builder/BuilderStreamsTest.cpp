// Builder streams: when chunks reach the sink, what they hold, and how the
// two buffer strategies differ.
#include <pellam/Builder.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Pellam::Builder;
using Pellam::BuilderBuffer;
using Pellam::BuildSignal;
using Pellam::ByteString;
using Pellam::OutputStream;
namespace BS = Pellam::BuilderStreams;

namespace {

// What reached the sink: the chunk copied at the time of its write, and the
// chunk itself (a view that may be overwritten later); nullopt for the end.
struct Sink {
  // Holds an entry for each call of the sink, the end included, and keeps its text when a buffer
  // is reused, so expected chunk lists are compared with this one.
  std::vector<std::optional<std::string>> copies;
  // Has no entry for the end, so its indices agree with those of copies just for the chunks before
  // it.
  std::vector<ByteString> kept;
  // The lambda captures this: the Sink must outlive the stream made from it and stay at the same
  // address.
  OutputStream<ByteString> stream() {
    return OutputStream<ByteString>([this](std::optional<ByteString> v) {
      copies.push_back(v ? std::optional<std::string>(v->toString()) : std::nullopt);
      if (v) kept.push_back(*v);
    });
  }
};

using Items = std::vector<std::optional<std::string>>;
// Serves as the end both in Items and in a list of std::optional<Builder>, since nullopt converts
// to either optional type.
const std::nullopt_t End = std::nullopt;

// size is the usual room of a buffer in bytes. A step that asks for more gets a larger one, as the
// test with the needy builder shows.
OutputStream<Builder> fresh(std::int64_t size, Sink& sink) {
  return BS::builderStreamWith(Pellam::freshBufferStrategy(size), sink.stream());
}

// The writes of 2, 1 and 3 bytes fit in the default buffer together, so they wait there and leave
// as one chunk of 6 when the end is written.
TEST(BuilderStream, SmallBuildersBecomeOneChunk) {
  Sink sink;
  auto out = BS::builderStream(sink.stream());
  out._write(Builder::decimal(12));
  out._write(Builder::character(' '));
  out._write(Builder::string("abc"));
  EXPECT_TRUE(sink.copies.empty()) << "nothing passed on before the end";
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"12 abc", End}));
}

// Once the end has gone through, a second end and a later builder are both dropped without an
// error. An end on which the sink threw is offered again instead; see the case TheEndItself.
TEST(BuilderStream, EndOfStream) {
  Sink never;
  auto a = BS::builderStream(never.stream());
  a._write(std::nullopt);
  a._write(std::nullopt);
  a._write(Builder::string("late"));
  EXPECT_EQ(never.copies, (Items{End}));
}

// A flush first sends what is pending, if there is something, and then an empty chunk. So the
// flush after "one" gives "one" and "", the next one finds nothing pending and gives just "", and
// "two" waits for the end.
TEST(BuilderStream, Flushes) {
  Sink sink;
  auto out = BS::builderStream(sink.stream());
  out._write(Builder::flush());  // nothing pending: only the empty chunk
  out._write(Builder::string("one"));
  out._write(Builder::flush());
  out._write(Builder::flush());
  out._write(Builder::string("two"));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"", "one", "", "", "two", End}));
}

// At 9000 bytes the string is inserted rather than copied into the buffer. The 7 pending bytes
// must leave before it to keep the order, and "after" starts a chunk of its own.
TEST(BuilderStream, InsertedByteStringIsItsOwnChunkAfterThePendingBytes) {
  Sink sink;
  auto out = BS::builderStream(sink.stream());
  const ByteString big(std::string(9000, 'B'));
  out._write(Builder::string("pending"));
  out._write(Builder::byteString(big) + Builder::string("after"));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"pending", std::string(9000, 'B'), "after", End}));
  EXPECT_TRUE(sink.kept[1].sameSlice(big)) << "passed on without a copy";
}

// With 10 bytes of room, "abc" leaves space for 7 of the 25 x's. The next 10 fill a second buffer,
// and the last 8 (25 - 7 - 10) stay pending.
TEST(BuilderStream, BuilderLargerThanTheBufferGivesOneChunkPerBuffer) {
  Sink sink;
  auto out = fresh(10, sink);
  out._write(Builder::string("abc"));
  out._write(Builder::string(std::string(25, 'x')));
  // Checked before the end is written: full buffers go out during the write that fills them, while
  // the 8 remaining bytes are held back.
  EXPECT_EQ(sink.copies, (Items{"abcxxxxxxx", "xxxxxxxxxx"}));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"abcxxxxxxx", "xxxxxxxxxx", "xxxxxxxx", End}));
}

// The first number, -500001500, takes 11 bytes with its semicolon, so it cannot fit in a buffer of
// 7 and has to be cut across chunks. Joining the chunks must still give the text that
// std::to_string produces.
TEST(BuilderStream, NumbersAreNeverSplitWrongly) {
  Sink sink;
  auto out = fresh(7, sink);
  std::string expected;
  for (std::int64_t i = -500; i < 500; i += 7) {
    out._write(Builder::decimal(i * 1000003) + Builder::character(';'));
    expected += std::to_string(i * 1000003) + ';';
  }
  out._write(std::nullopt);
  std::string got;
  for (const auto& c : sink.copies) {
    if (c) {
      // Cutting a number must not be avoided by moving to a larger buffer, so no chunk may exceed
      // the 7 bytes of room.
      EXPECT_LE(c->size(), 7u);
      got += *c;
    }
  }
  EXPECT_EQ(got, expected);
}

// The step gets 8 bytes and asks for 20 without having written one. The unused buffer is still
// handed on, as an empty chunk, before the larger buffer is provided.
TEST(BuilderStream, AskingForMoreRoomThanTheBufferWithNothingPending) {
  Sink sink;
  auto out = fresh(8, sink);
  Builder needy = Builder::fromStep([](char* b, char* e) -> BuildSignal {
    if (e - b < 20) {
      // Passing b back unchanged says that nothing was written. The builder given here takes the
      // place of the step, so the outer lambda is not run again for the remaining work.
      return BuildSignal::bufferFull(b, 20, Builder::fromStep([](char* b2, char* e2) {
                                       // The room asked for is a promise: the continuation writes
                                       // 20 bytes without a further check.
                                       EXPECT_GE(e2 - b2, 20);
                                       std::memset(b2, 'n', 20);
                                       return BuildSignal::done(b2 + 20);
                                     }));
    }
    std::memset(b, 'n', 20);
    return BuildSignal::done(b + 20);
  });
  out._write(needy);
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"", std::string(20, 'n'), End}));
}

// Flushing after every third builder mixes partly filled buffers with full ones:
// "chunk1chunk2chunk3" is 18 bytes and leaves as 16 and 2.
TEST(BuilderStream, FreshBuffersKeepEveryChunkIntact) {
  Sink sink;
  auto out = fresh(16, sink);
  for (int i = 0; i < 50; ++i) {
    out._write(Builder::string("chunk" + std::to_string(i)));
    if (i % 3 == 0) out._write(Builder::flush());
  }
  out._write(std::nullopt);
  std::string copied, kept;
  for (const auto& c : sink.copies) copied += c.value_or("");
  for (const auto& c : sink.kept) kept += c.toString();
  // The kept views are read after all writes are over, so a buffer written a second time would
  // show up here as a difference from the copies.
  EXPECT_EQ(kept, copied);
}

// Three chunks pass through the same 8 bytes. The copies are right because each is taken during
// the sink's call; the kept views all show the final state of the memory.
TEST(UnsafeBuilderStream, ReusesOneBuffer) {
  Sink sink;
  int allocations = 0;
  auto out = BS::unsafeBuilderStream(
      [&allocations] {
        ++allocations;
        return BuilderBuffer::allocate(8);
      },
      sink.stream());
  out._write(Builder::string("AAAAAAAA"));
  out._write(Builder::string("BBBBBBBB"));
  out._write(Builder::string("CC"));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"AAAAAAAA", "BBBBBBBB", "CC", End}));
  // The allocating function runs once for the whole stream, since no step asks for more than its 8
  // bytes.
  EXPECT_EQ(allocations, 1);
  // A sink that kept views instead of copying sees them overwritten.
  EXPECT_EQ(sink.kept[0].toString(), "CCBBBBBB");
  // The views share one address. "CC" replaced just the first two B's, which is why the first view
  // reads "CCBBBBBB".
  EXPECT_EQ(sink.kept[0].data(), sink.kept[1].data());
}

// After "ab" 6 bytes are left, so the step asks for 8. That is the full size of the existing
// buffer: it is emptied and used again, with no need for a larger one.
TEST(UnsafeBuilderStream, ReusesTheBufferWhenItHoldsExactlyTheRoomAskedFor) {
  Sink sink;
  auto out = BS::unsafeBuilderStream([] { return BuilderBuffer::allocate(8); }, sink.stream());
  out._write(Builder::string("ab"));
  out._write(Builder::fromStep([](char* b, char* e) -> BuildSignal {
    if (e - b < 8) return BuildSignal::bufferFull(b, 8, Builder::string("01234567"));
    // Writes nothing, so if the step ever found 8 free bytes, the digits would be missing and the
    // expected chunks would not match.
    return BuildSignal::done(b);
  }));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"ab", "01234567", End}));
  // Stops the test before the two indexed reads below if a chunk is missing.
  ASSERT_EQ(sink.kept.size(), 2u);
  EXPECT_EQ(sink.kept[0].data(), sink.kept[1].data());
}

// The request for 10 exceeds the 4 bytes that the allocating function gives. "ab" is sent first,
// then the digits arrive as a single chunk, not in pieces of 4, which shows that a larger buffer
// was used.
TEST(UnsafeBuilderStream, GrowsWhenABuilderNeedsMoreRoom) {
  Sink sink;
  auto out = BS::unsafeBuilderStream([] { return BuilderBuffer::allocate(4); }, sink.stream());
  out._write(Builder::string("ab"));
  out._write(Builder::fromStep([](char* b, char* e) -> BuildSignal {
    if (e - b < 10) {
      return BuildSignal::bufferFull(b, 10, Builder::string("0123456789"));
    }
    return BuildSignal::done(b);
  }));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"ab", "0123456789", End}));
}

// A strategy that cannot give the first buffer fails the write, and the
// builder of that write goes out first on the next one.
TEST(BuilderStream, AFailedFirstBufferLosesNothing) {
  // The first write throws before "ab" reaches a buffer. The builder is kept, and the second write
  // puts "ab" and "cd" into the same chunk.
  Sink sink;
  bool failFirst = true;
  Pellam::BufferAllocStrategy flaky = Pellam::freshBufferStrategy(16);
  flaky._firstBuffer = [&failFirst] {
    // std::exchange clears the flag before the throw, so the next request for a first buffer
    // succeeds.
    if (std::exchange(failFirst, false)) throw std::runtime_error("no memory");
    return BuilderBuffer::allocate(16);
  };
  auto out = BS::builderStreamWith(flaky, sink.stream());
  EXPECT_THROW(out._write(Builder::string("ab")), std::runtime_error);
  out._write(Builder::string("cd"));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"abcd", End}));
}

// A sink that throws has taken the chunk it was offered: the chunk is never
// offered again, and what the builder had not yet passed on goes out, in
// order, on the next write. The sink here records every offer, the failing
// ones included; the writer catches each failure and carries on.
struct FailureCase {
  // Becomes part of the test's name, for which GoogleTest accepts letters, digits and underscores
  // but no spaces.
  const char* name;
  std::int64_t bufferSize;
  // Written in turn, whether or not the one before threw; nullopt stands for writing the end.
  std::vector<std::optional<Builder>> writes;
  // Offers are counted over the whole stream, with empty chunks and the end included.
  std::set<int> failingOffers;  // 1 = the first offer
  Items offers;                 // everything the sink was offered, in order
};

// Throws when it is run, not when it is built, so it can be joined to other builders first. The
// return type has to be spelled out because the body has no return statement to deduce it from.
Builder throwingStep() {
  return Builder::fromStep([](char*, char*) -> BuildSignal { throw std::runtime_error("step"); });
}

class BuilderStreamSinkFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BuilderStreamSinkFailure, TheFailedChunkIsTakenAndTheRestFollows) {
  const FailureCase& c = GetParam();
  Items offers;
  int n = 0;
  auto out = BS::builderStreamWith(
      Pellam::freshBufferStrategy(c.bufferSize),
      OutputStream<ByteString>([&](std::optional<ByteString> v) {
        // Recorded before the throw below, so that a failing offer appears in the list too.
        offers.push_back(v ? std::optional<std::string>(v->toString()) : std::nullopt);
        // n is raised on each offer before the lookup, which makes the first offer number 1.
        if (c.failingOffers.count(++n)) throw std::runtime_error("sink down");
      }));
  for (const auto& w : c.writes) {
    try {
      out._write(w);
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(offers, c.offers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderStreamSinkFailure,
    ::testing::Values(
        FailureCase{"BufferFull",
                    4,
                    {Builder::string("ab"), Builder::string("cdefgh"), Builder::string("ij"), End},
                    {1},
                    {"abcd", "efgh", "ij", End}},
        FailureCase{"BufferFullTwiceInARow",
                    4,
                    {Builder::string("abcdefghij"), Builder::string("k"), End},
                    {1, 2},
                    {"abcd", "efgh", "ijk", End}},
        FailureCase{"PendingBeforeAnInsert",
                    16,
                    {Builder::string("ab"),
                     Builder::insertByteString(ByteString("INSERTED")) + Builder::string("cd"),
                     Builder::string("ef"), End},
                    {1},
                    {"ab", "INSERTED", "cdef", End}},
        FailureCase{
            "TheInsertItself",
            16,
            {Builder::string("ab"),
             Builder::insertByteString(ByteString("INSERTED")) + Builder::string("cd"), End},
            {2},
            {"ab", "INSERTED", "cd", End}},
        FailureCase{"PendingBeforeAFlush",
                    16,
                    {Builder::string("ab"), Builder::flush(), Builder::string("cd"), End},
                    {1},
                    {"ab", "", "cd", End}},
        FailureCase{
            "TheLastChunkAtTheEnd", 16, {Builder::string("xy"), End, End}, {1}, {"xy", End}},
        FailureCase{"TheEndItself",
                    16,
                    {Builder::string("xy"), End, End, End},
                    {2},
                    // offered again while it throws, so that a layer below
                    // that took it can complete it; ignored once it returns
                    {"xy", End, End}},
        FailureCase{"AThrowingStepDropsItsOwnPendingBytesOnly",
                    16,
                    {Builder::string("ab"), Builder::string("cd") + throwingStep(),
                     Builder::string("ef"), End},
                    {},
                    {"abef", End}},
        // With room for small builders to be rendered by the writer itself:
        // they wait for the backlog, and the bytes they rendered before a
        // failure are neither lost nor written over.
        FailureCase{"SmallBuildersWaitForTheBacklogOfAnInsert",
                    256,
                    {Builder::decimal(1) + Builder::character(','), Builder::string("ab"),
                     Builder::insertByteString(ByteString("INSERTED")) + Builder::string("cd"),
                     Builder::decimal(-5) + Builder::character('\n'), End},
                    {1},
                    {"1,ab", "INSERTED", "cd-5\n", End}},
        FailureCase{"SmallBuildersWaitForTheBacklogOfAFlush",
                    256,
                    {Builder::decimal(7u), Builder::flush(),
                     Builder::decimal(8) + Builder::string("!"), End},
                    {1},
                    {"7", "", "8!", End}},
        FailureCase{
            "SmallBuildersAroundAThrowingStep",
            256,
            {Builder::decimal(1) + Builder::character('\n'), Builder::string("cd") + throwingStep(),
             Builder::decimal(2) + Builder::character('\n'), End},
            {},
            {"1\n2\n", End}},
        FailureCase{"SmallBuildersAfterAFullBufferFailed",
                    70,
                    {Builder::string(std::string(60, 'a')), Builder::decimal(123456789012LL),
                     Builder::decimal(3) + Builder::character(';'), End},
                    {1},
                    {std::string(60, 'a') + "1234567890",
                     "12"
                     "3;",
                     End}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Small builders are rendered into the buffer by the writer itself while
// the stream is ready for them; everything else goes through the stream.
// Mixed at random, through two copies of one stream, with buffers around
// the room a small builder needs, the two paths must keep the bytes in
// order and the flushes where they were asked for.
struct MixCase {
  const char* name;
  bool reuse;
  std::int64_t bufferSize;
};

class BuilderStreamInlineWrites : public ::testing::TestWithParam<MixCase> {};

TEST_P(BuilderStreamInlineWrites, InterleaveWithTheStreamsOwnPath) {
  const MixCase& c = GetParam();
  Sink sink;
  auto first =
      c.reuse ? BS::unsafeBuilderStream(
                    [size = c.bufferSize] { return BuilderBuffer::allocate(size); }, sink.stream())
              : fresh(c.bufferSize, sink);
  auto second = first;  // copies share the stream
  const std::int64_t edges[] = {0, -1, 9, 10, 99999999, 100000000, INT64_MIN, INT64_MAX};
  std::string expected;
  std::vector<std::size_t> flushesAt;
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 3000; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    const auto value = static_cast<std::int64_t>(seed) >> (seed % 64);
    Builder b;
    std::string text;
    switch (seed % 11) {
      case 0:
      case 1:
      case 2:
        b = Builder::decimal(value) + Builder::character('\n');
        text = std::to_string(value) + "\n";
        break;
      case 3:
        b = Builder::decimal(edges[(seed >> 8) % 8]) + Builder::string("; ");
        text = std::to_string(edges[(seed >> 8) % 8]) + "; ";
        break;
      case 4:
        b = Builder::decimal(static_cast<std::uint64_t>(seed)) + Builder::decimal(value);
        text = std::to_string(static_cast<std::uint64_t>(seed)) + std::to_string(value);
        break;
      case 5:
        b = Builder::string(std::string(seed % 17, 'x'));
        text = std::string(seed % 17, 'x');
        break;
      case 6:  // a number of another base: the stream's own path
        b = Builder::hex(255) + Builder::character(' ');
        text = "ff ";
        break;
      case 7:  // bytes that live outside the builder
        b = Builder::string(std::string(20 + seed % 30, 'y'));
        text = std::string(20 + seed % 30, 'y');
        break;
      case 8:  // more pieces than fit inline
        b = Builder::decimal(1) + Builder::hex(2) + Builder::decimal(3);
        text = "123";
        break;
      case 9:
        b = Builder::flush();
        flushesAt.push_back(expected.size());
        break;
      default:
        b = Builder::decimal(value);
        text = std::to_string(value);
        break;
    }
    expected += text;
    (seed & 1024 ? first : second)._write(b);
  }
  first._write(std::nullopt);

  std::string got;
  std::vector<std::size_t> gotFlushes;
  for (std::size_t i = 0; i + 1 < sink.copies.size(); ++i) {
    ASSERT_TRUE(sink.copies[i].has_value()) << "end of stream before the last write";
    const std::string& chunk = *sink.copies[i];
    EXPECT_LE(static_cast<std::int64_t>(chunk.size()), c.bufferSize) << "chunk " << i;
    if (chunk.empty()) gotFlushes.push_back(got.size());
    got += chunk;
  }
  ASSERT_FALSE(sink.copies.empty());
  EXPECT_EQ(sink.copies.back(), End);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(gotFlushes, flushesAt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderStreamInlineWrites,
    ::testing::Values(MixCase{"Fresh64", false, 64}, MixCase{"Fresh65", false, 65},
                      MixCase{"Fresh100", false, 100}, MixCase{"Fresh300", false, 300},
                      MixCase{"Reuse64", true, 64}, MixCase{"Reuse65", true, 65},
                      MixCase{"Reuse100", true, 100}, MixCase{"Reuse4096", true, 4096}),
    [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

// Every buffer of the fresh-buffer strategy is new, the first included: a
// flush or an inserted byte string does not leave the rest of a buffer to
// be filled as an extra short chunk. The buffer-reusing strategy starts
// over in the same buffer; both give the same chunk sizes.
struct ChunkCase {
  const char* name;
  // Wraps the given sink stream, so one test body can run every buffer strategy.
  std::function<OutputStream<Builder>(OutputStream<ByteString>)> make;
  // Lists builders alone; the test writes the end itself.
  std::vector<Builder> writes;
  std::vector<std::int64_t> chunkSizes;  // everything before the end
};

class BufferStrategyChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(BufferStrategyChunks, ChunkSizes) {
  const ChunkCase& c = GetParam();
  Sink sink;
  auto out = c.make(sink.stream());
  for (const auto& b : c.writes) out._write(b);
  out._write(std::nullopt);
  std::vector<std::int64_t> sizes;
  // An empty chunk from a flush counts here as a size of 0.
  for (const auto& chunk : sink.kept) sizes.push_back(chunk.size());
  EXPECT_EQ(sizes, c.chunkSizes);
  // back() on an empty vector is undefined, so this check has to stop the test.
  ASSERT_FALSE(sink.copies.empty());
  EXPECT_EQ(sink.copies.back(), End);
}

OutputStream<Builder> defaultStream(OutputStream<ByteString> s) {
  return BS::builderStream(std::move(s));
}
OutputStream<Builder> fresh16(OutputStream<ByteString> s) {
  return BS::builderStreamWith(Pellam::freshBufferStrategy(16), std::move(s));
}
OutputStream<Builder> reuse16(OutputStream<ByteString> s) {
  return BS::unsafeBuilderStream([] { return BuilderBuffer::allocate(16); }, std::move(s));
}
// The cases compare sizes, so the content is of no interest.
Builder bytes(std::size_t n) { return Builder::string(std::string(n, 'b')); }

// In Fresh16_10_Flush_10 a buffer kept after the flush would have 6 bytes left and give sizes 10,
// 0, 6, 4 instead of 10, 0, 10. The inserted string of 20 bytes stays whole although a buffer
// holds 16, because it does not pass through one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferStrategyChunks,
    ::testing::Values(
        ChunkCase{"Default_30000_Flush_30000",
                  defaultStream,
                  {bytes(30000), Builder::flush(), bytes(30000)},
                  {30000, 0, 30000}},
        ChunkCase{"Default_30000_Insert_30000",
                  defaultStream,
                  {bytes(30000), Builder::insertByteString(ByteString(std::string(9000, 'i'))),
                   bytes(30000)},
                  {30000, 9000, 30000}},
        ChunkCase{
            "Fresh16_10_Flush_10", fresh16, {bytes(10), Builder::flush(), bytes(10)}, {10, 0, 10}},
        ChunkCase{
            "Fresh16_10_Insert_10",
            fresh16,
            {bytes(10), Builder::insertByteString(ByteString("0123456789abcdefghij")), bytes(10)},
            {10, 20, 10}},
        ChunkCase{"Fresh16_FlushFirst_10", fresh16, {Builder::flush(), bytes(10)}, {0, 10}},
        ChunkCase{"Fresh16_40", fresh16, {bytes(40)}, {16, 16, 8}},
        ChunkCase{
            "Reuse16_10_Flush_10", reuse16, {bytes(10), Builder::flush(), bytes(10)}, {10, 0, 10}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

}  // namespace
