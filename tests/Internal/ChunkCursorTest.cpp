// The chunk cursor's contract, over a stream that lends its chunks and over
// one that does not (read and push-back), and the streams that must lend.
#include <pellam/ByteString/ChunkCursor.hpp>
#include <pellam/ByteString/Counters.hpp>
#include <pellam/ByteString/RateGuard.hpp>
#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Handle/StreamHandles.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/List/List.hpp>
#include <pellam/Zlib/Compression.hpp>

#include "support/Probes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pellam;
using Internal::ChunkCursor;
using Strings = std::vector<std::string>;

InputStream<ByteString> lending(Strings chunks) { return PellamTest::chunkStream(chunks); }

// A stream built from two plain operations: it does not lend.
InputStream<ByteString> plain(Strings chunks) {
  // The FaultySource is a temporary that dies on return, so the stream has to keep alive whatever
  // it needs.
  return PellamTest::FaultySource<ByteString>(PellamTest::byteChunks(chunks)).stream();
}

using PellamTest::drain;

// One way to build the stream under test. make is a plain function pointer, which captureless
// lambdas convert to, and it gives each test a stream of its own.
struct Kind {
  const char* name;
  InputStream<ByteString> (*make)(Strings);
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
[[maybe_unused]] void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }
const Kind kinds[] = {
    {"lending", lending},
    {"plain", plain},
    {"locking", [](Strings c) { return Internal::lockingInputStream(lending(std::move(c))); }},
    {"locking over plain",
     [](Strings c) { return Internal::lockingInputStream(plain(std::move(c))); }}};

// Each TEST_P below runs once per row of kinds with the same expectations, so the contract cannot
// depend on whether a chunk is looked at in place or read and pushed back.
class Cursor : public ::testing::TestWithParam<Kind> {};

TEST_P(Cursor, ConsumeLeavesTheRestAsTheNextRead) {
  auto in = GetParam().make({"abcd", "", "ef"});
  {
    // The inner block destroys this cursor with one byte of "abcd" left: consume(1) and take(2)
    // use three, and the plain read afterwards must return "d".
    ChunkCursor cursor(in);
    const ByteString* c = cursor.peek();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->view(), "abcd");
    const ByteString used = c->take(1);  // a slice outlives the look
    cursor.consume(1);
    EXPECT_EQ(used.view(), "a");
    // Consuming ended the look, so the chunk has to be asked for again; the old pointer is not
    // used any more.
    c = cursor.peek();
    EXPECT_EQ(c->view(), "bcd");
    EXPECT_EQ(cursor.take(2).view(), "bc");
  }
  EXPECT_EQ(in._read()->view(), "d");
  ChunkCursor cursor(in);
  // An empty chunk is a value and gives a non-null pointer; nullptr is kept for the end of the
  // stream.
  const ByteString* empty = cursor.peek();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  cursor.consume(0);  // takes the empty chunk
  EXPECT_EQ(cursor.peek()->view(), "ef");
  EXPECT_EQ(cursor.take(2).view(), "ef");  // the whole chunk: gone
  EXPECT_EQ(cursor.peek(), nullptr);
  // Reaching the end opens no look, so there is nothing to consume or leave.
  EXPECT_FALSE(cursor.looking());
  EXPECT_EQ(cursor.peek(), nullptr);  // the end is sticky
}

TEST_P(Cursor, LeaveAndDestructionKeepTheChunkAsItWas) {
  auto in = GetParam().make({"", "xy"});
  {
    ChunkCursor cursor(in);
    ASSERT_TRUE(cursor.peek()->empty());
    // Ends the look without using anything, so the next peek meets the same chunk.
    cursor.leave();  // an empty chunk stays too
    EXPECT_TRUE(cursor.peek()->empty());
  }
  EXPECT_EQ(drain(in), (Strings{"", "xy"}));
  // The drain above reached the end, yet a value pushed back afterwards must still be readable.
  in._unRead(ByteString("xy"));
  try {
    ChunkCursor cursor(in);
    EXPECT_EQ(cursor.peek()->view(), "xy");
    // Thrown while a look is open: unwinding runs the cursor's destructor, which must leave "xy"
    // in the stream.
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(drain(in), Strings{"xy"});
}

TEST_P(Cursor, PushedBackValuesComeFirst) {
  auto in = GetParam().make({"cd"});
  in._unRead(ByteString("ab"));
  ChunkCursor cursor(in);
  EXPECT_EQ(cursor.peek()->view(), "ab");
  // Uses up the pushed-back chunk entirely, so the next peek has to go on to the source.
  cursor.consume(2);
  EXPECT_EQ(cursor.peek()->view(), "cd");
  cursor.consume(1);
  EXPECT_EQ(drain(in), Strings{"d"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, Cursor, ::testing::ValuesIn(kinds), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest accepts only letters, digits and underscores in these names, so "locking over
  // plain" becomes "locking_over_plain".
  for (char& c : name) c = c == ' ' ? '_' : c;
  return name;
});

TEST(ChunkCursor, AThrowingSourceBeginsNoLook) {
  // Shared between the test and the producer, so the loop can arm the failure again for the second
  // stream.
  auto failNext = std::make_shared<bool>(true);
  auto made = Internal::makeInputStream<ByteString>([failNext]() -> std::optional<ByteString> {
    // The flag is cleared before the throw, so the next call succeeds; after that the source
    // yields "ok" without end.
    if (std::exchange(*failNext, false)) throw std::runtime_error("source");
    return ByteString("ok");
  });
  // Both streams draw on the same source. Consuming both bytes of "ok" at the end of a round
  // leaves no remainder for the next one.
  for (const InputStream<ByteString>& in : {made, Internal::lockingInputStream(made)}) {
    *failNext = true;
    ChunkCursor cursor(in);
    EXPECT_THROW(cursor.peek(), std::runtime_error);
    EXPECT_FALSE(cursor.looking());
    EXPECT_EQ(cursor.peek()->view(), "ok");
    cursor.consume(2);
  }
  // The locking wrapper released its mutex after the throw: a read works.
  EXPECT_EQ(Internal::lockingInputStream(made)._read()->view(), "ok");
}

TEST(ChunkCursor, ALookOnALockingStreamHoldsItsLock) {
  auto in = Internal::lockingInputStream(lending({"abc"}));
  ChunkCursor cursor(in);
  ASSERT_EQ(cursor.peek()->view(), "abc");
  std::atomic<bool> readDone{false};
  // launch::async forces a separate thread. A deferred task would not start until get(), and the
  // lock would never be contended.
  auto other = std::async(std::launch::async, [&] {
    auto got = in._read();
    readDone = true;
    return got ? got->toString() : std::string("<end>");
  });
  // However long this waits, the other reader cannot have run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(readDone.load());
  // Ends the look and releases the lock; the waiting read then gets the remaining "bc".
  cursor.consume(1);
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "lock still held";
  EXPECT_EQ(other.get(), "bc");
}

TEST(ChunkCursor, LooksFromManyThreadsTakeEveryByteOnce) {
  // Bytes 0..249 repeated; each thread takes one byte per look.
  Strings chunks;
  std::string all;
  // 4000 / 250 = 16, so each value from 0 to 249 occurs exactly 16 times.
  for (int i = 0; i < 4000; ++i) all.push_back(static_cast<char>(i % 250));
  // Seven-byte pieces give 571 full chunks and a last one of 3 bytes, so most looks end with a
  // remainder that another thread may pick up.
  for (std::size_t at = 0; at < all.size(); at += 7) chunks.push_back(all.substr(at, 7));
  auto in = Internal::lockingInputStream(lending(chunks));
  // One row per thread: the counters are not shared and need no lock of their own.
  std::vector<std::vector<int>> seen(4, std::vector<int>(250));
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    readers.emplace_back([&in, &counts = seen[t]] {
      ChunkCursor cursor(in);
      // The lock is held from peek to consume, so no other thread can see the same first byte in
      // between.
      while (const ByteString* c = cursor.peek()) {
        // An empty chunk has no byte to index, and unless it is consumed the next peek would
        // return it again.
        if (c->empty()) {
          cursor.consume(0);
          continue;
        }
        // The byte must index as unsigned: 249 has to select entry 249, not become -7.
        ++counts[(*c)[0]];
        cursor.consume(1);
      }
    });
  }
  for (auto& r : readers) r.join();
  for (int b = 0; b < 250; ++b) {
    int total = 0;
    for (const auto& counts : seen) total += counts[static_cast<std::size_t>(b)];
    EXPECT_EQ(total, 16) << b;
  }
}

// Each of these streams lends its chunks: a cursor over it works in place.
TEST(ChunkCursor, TheLibrarysByteSourcesLend) {
  using namespace HandleStreams;
  const std::string text(1000, 'z');
  const std::vector<std::pair<const char*, InputStream<ByteString>>> streams{
      {"fromList", lending({"a"})},
      {"makeInputStream", Internal::makeInputStream([] { return std::optional<ByteString>(); })},
      {"lockingInputStream", Internal::lockingInputStream(lending({"a"}))},
      {"locking over plain operations", Internal::lockingInputStream(plain({"a"}))},
      {"handleToInputStream", handleToInputStream(inputStreamToHandle(lending({"a"})))},
      {"stdIn", stdIn()},
      {"concatInputStreams",
       Internal::concatInputStreams<ByteString>({lending({"a"}), plain({"b"})})},
      {"gunzip", Zlib::gunzip(lending({"a"}))},
      {"decompress", Zlib::decompress(lending({"a"}))},
      {"countInput", ByteStreams::countInput(plain({"a"})).first},
      {"throwIfTooSlow", ByteStreams::throwIfTooSlow([] {}, 0, 1000, plain({"a"}))},
  };
  for (const auto& [name, s] : streams) EXPECT_NE(s._read.lender(), nullptr) << name;
  EXPECT_EQ(plain({"a"})._read.lender(), nullptr);
}

TEST(ChunkCursor, ADecompressorKeepsTheRestOfItsChunk) {
  auto compressed = std::make_shared<std::vector<ByteString>>();
  auto out = Zlib::compress(defaultCompressionLevel,
                            OutputStream<ByteString>([compressed](std::optional<ByteString> c) {
                              if (c) compressed->push_back(std::move(*c));
                            }));
  out._write(ByteString("one\ntwo\nthree"));
  // The end lets the compressor write out what it still holds; it has to come before the chunks
  // are copied into the list below.
  out._write(std::nullopt);
  auto in = Zlib::decompress(List::fromList(*compressed));
  ChunkCursor cursor(in);
  const ByteString* c = cursor.peek();
  ASSERT_TRUE(c);
  // Copied because the expected remainder is worked out after consume has ended the look.
  const std::string first = c->toString();
  // Guarantees a non-empty remainder after the four bytes of "one\n", so the last check compares
  // real data.
  ASSERT_GT(first.size(), 4u);
  cursor.consume(4);
  EXPECT_EQ(in._read()->toString(), first.substr(4));
}

// A callable of the wrong shape is reported by a named constraint (the
// unconstrained makeInputStream says what the producer must return in a
// static_assert).
struct ReturnsInt {
  int operator()() const { return 1; }
};
struct ReturnsOptional {
  std::optional<int> operator()() const { return 1; }
};
// The result has to be a std::optional already; an int that merely converts to one is not enough
// here, unlike for ProducerOf below.
static_assert(!Internal::detail::OptionalProducer<ReturnsInt>);
static_assert(Internal::detail::OptionalProducer<ReturnsOptional>);
static_assert(ProducerOf<ReturnsInt, int>);  // converts to std::optional<int>
static_assert(!ProducerOf<ReturnsInt, std::string>);
// A consumer must accept an argument, and this callable takes none.
static_assert(!ConsumerOf<ReturnsInt, int>);

}  // namespace
