// The parallel compressors: one standard stream whatever the thread count,
// chunking and flushes; flushes deliver before the write returns; the
// pipeline holds back a bounded amount; a failing sink loses and repeats
// nothing; dropping the stream mid-way ends its threads.
#include <zlib.h>

#include <pellam/Zlib/ParallelCompression.hpp>

#include "ZlibTesting.hpp"
#include "support/FaultInjection.hpp"

using namespace ZlibTesting;
using Pellam::ByteString;
using PellamTest::acceptedBytes;
using PellamTest::FaultySink;
using PellamTest::InjectedFault;

namespace {

constexpr std::size_t kBlock = Pellam::Zlib::parallelBlockSize;

OutputStream<ByteString> parallel(Format f, int level, int threads, OutputStream<ByteString> out) {
  return f == Format::Gzip ? Pellam::Zlib::gzipParallel(level, threads, std::move(out))
                           : Pellam::Zlib::compressParallel(level, threads, std::move(out));
}

int bitsOf(Format f) { return f == Format::Gzip ? Pellam::gzipBits : Pellam::compressBits; }

// What zlib itself decodes from the bytes so far, and whether the stream
// was complete (nothing may follow its end).
std::string parallelChunks(Format f, int level, int threads,
                           const std::vector<ByteString>& chunks) {
  auto rec = std::make_shared<Recording>();
  auto out = parallel(f, level, threads, recorder(rec));
  for (const ByteString& c : chunks) out._write(c);
  out._write(std::nullopt);
  EXPECT_EQ(rec->ends(), 1);
  return rec->bytes();
}

class Parallel : public ::testing::TestWithParam<Format> {};
INSTANTIATE_TEST_SUITE_P(Formats, Parallel, ::testing::Values(Format::Zlib, Format::Gzip),
                         [](const auto& info) { return std::string(name(info.param)); });

// Sizes around the block and dictionary boundaries, every level, several
// thread counts and chunkings (tiny chunks, chunks of several blocks).
TEST_P(Parallel, RoundTripsAtEveryLevelSizeAndChunking) {
  const std::string text = textData(3 * kBlock + 12345);
  const std::string mixed = textData(kBlock) + randomBytes(kBlock + 7) + textData(5000, 3);
  struct Case {
    std::string data;
    std::size_t maxChunk;
  };
  const std::vector<Case> cases = {
      {"", 1},
      {"x", 1},
      {text.substr(0, 40000), 7},
      {text.substr(0, kBlock - 1), 70000},
      {text.substr(0, kBlock), kBlock},
      {text.substr(0, kBlock + 1), 1000},
      {text, 5 * kBlock},  // one chunk of several blocks: sliced, not copied
      {mixed, 100000},
  };
  for (int level = 0; level <= 9; ++level) {
    for (int threads : {1, 3, 8}) {
      for (std::size_t i = 0; i < cases.size(); ++i) {
        if (level % 3 != 0 && i < 6) continue;  // the small cases at levels 0, 3, 6, 9
        const Case& c = cases[i];
        const std::string z = parallelChunks(
            GetParam(), level, threads, PellamTest::randomChunks(c.data, level + i, c.maxChunk));
        const Inflated back = zlibInflate(z, bitsOf(GetParam()));
        EXPECT_TRUE(back.complete) << "level " << level << " threads " << threads << " case " << i;
        EXPECT_EQ(back.bytes, c.data)
            << "level " << level << " threads " << threads << " case " << i;
        EXPECT_EQ(decompressed(GetParam(), z, 32752), c.data);
      }
    }
  }
}

// Each flush: the sink has everything written so far in decodable form, then
// one empty chunk, before the write returns.
TEST_P(Parallel, FlushDeliversEverythingBeforeTheWriteReturns) {
  const std::string data = textData(5 * kBlock);
  auto rec = std::make_shared<Recording>();
  auto out = parallel(GetParam(), 6, 4, recorder(rec));
  std::size_t written = 0;
  int flushes = 0;
  for (std::size_t piece :
       {std::size_t{0}, std::size_t{10}, kBlock / 2, 3 * kBlock, std::size_t{0}, kBlock + 5}) {
    out._write(ByteString(data.substr(written, piece)));  // empty: a flush of its own
    written += piece;
    flushes += piece == 0;
    out._write(ByteString());
    ++flushes;
    ASSERT_FALSE(rec->items.empty());
    EXPECT_EQ(rec->items.back(), std::optional<std::string>("")) << "the flush is passed on last";
    EXPECT_EQ(zlibInflate(rec->bytes(), bitsOf(GetParam())).bytes, data.substr(0, written))
        << "after flush " << flushes;
  }
  out._write(ByteString(data.substr(written)));
  out._write(std::nullopt);
  const Inflated back = zlibInflate(rec->bytes(), bitsOf(GetParam()));
  EXPECT_TRUE(back.complete);
  EXPECT_EQ(back.bytes, data);
  int empties = 0;
  for (const auto& i : rec->items) empties += i && i->empty();
  EXPECT_EQ(empties, flushes);
}

// Without flushes the output lags the input by at most the pipeline: two
// blocks per thread (and the block being filled).
TEST_P(Parallel, OutputLagsTheInputByABoundedAmount) {
  constexpr int threads = 2;
  const std::string data = textData(20 * kBlock);
  auto rec = std::make_shared<Recording>();
  auto out = parallel(GetParam(), 1, threads, recorder(rec));
  for (std::size_t at = 0; at < data.size(); at += 10000) {
    out._write(ByteString(data.substr(at, 10000)));
    const std::size_t written = std::min(data.size(), at + 10000);
    const std::size_t decoded = zlibInflate(rec->bytes(), bitsOf(GetParam())).bytes.size();
    EXPECT_GE(decoded + (2 * threads + 1) * kBlock, written) << "after " << written << " bytes";
  }
  out._write(std::nullopt);
  EXPECT_EQ(zlibInflate(rec->bytes(), bitsOf(GetParam())).bytes, data);
}

// The blocks are primed with their dictionary: the ratio stays near a single stream's.
TEST_P(Parallel, SizeStaysCloseToASingleStream) {
  const std::string data = textData(4 << 20);
  for (int level : {1, 6, 9}) {
    const std::size_t single = compressed(GetParam(), data, level).size();
    const std::size_t many = parallelChunks(GetParam(), level, 4, {ByteString(data)}).size();
    EXPECT_LT(static_cast<double>(many), 1.01 * static_cast<double>(single)) << "level " << level;
  }
}

// The sink fails one write, each in turn: the write throws, yet it has taken
// its value (as a handle does), the writer goes on, and the accepted bytes
// are the whole stream, each byte once, with one end and every flush.
TEST_P(Parallel, SinkThrowingOnceLosesAndRepeatsNothing) {
  const std::string data = textData(3 * kBlock) + randomBytes(2 * kBlock);
  for (int failing = 1;; ++failing) {
    FaultySink<ByteString> sink;
    sink.failOnWrite(failing).takesFailedWrites();
    auto z = parallel(GetParam(), 1, 3, sink.stream());
    int faults = 0;
    auto write = [&](std::optional<ByteString> v) {
      try {
        z._write(std::move(v));
      } catch (const InjectedFault&) {
        ++faults;
      }
    };
    write(ByteString(data.substr(0, 2 * kBlock + 100)));
    write(ByteString());
    for (std::size_t at = 2 * kBlock + 100; at < data.size(); at += 50000) {
      write(ByteString(data.substr(at, 50000)));
    }
    write(ByteString());
    write(std::nullopt);
    if (faults > 0 && sink.ends() == 0) write(std::nullopt);  // the end was refused: end again
    if (faults == 0) {
      EXPECT_GT(failing, 6) << "fewer sink writes than expected";
      break;
    }
    EXPECT_EQ(faults, 1) << "write " << failing;
    EXPECT_EQ(sink.ends(), 1) << "write " << failing;
    const Inflated back = zlibInflate(acceptedBytes(sink), bitsOf(GetParam()));
    EXPECT_TRUE(back.complete) << "write " << failing;
    EXPECT_EQ(back.bytes, data) << "write " << failing;
    int flushes = 0;
    for (const auto& c : sink.accepted()) flushes += c && c->empty();
    EXPECT_EQ(flushes, 2) << "write " << failing;
  }
}

// The sink refuses the end of stream once, taking nothing: the write of the
// end throws, and whatever is written next (data, a flush or the end again,
// all ignored as writes after the end) offers the end to the sink again, so
// it gets its one end after the whole stream.
TEST_P(Parallel, RefusedEndIsOfferedAgainByTheNextWrite) {
  const std::string data = textData(2 * kBlock + 777);
  const std::vector<std::optional<ByteString>> nextWrites = {ByteString("more"), ByteString(),
                                                             std::nullopt};
  for (const std::optional<ByteString>& next : nextWrites) {
    auto rec = std::make_shared<Recording>();
    auto refusals = std::make_shared<int>(0);
    const OutputStream<ByteString> sink = recorder(rec);
    OutputStream<ByteString> refusing([sink, refusals](std::optional<ByteString> v) {
      if (!v && (*refusals)++ == 0) throw InjectedFault();
      sink._write(std::move(v));
    });
    const std::string what = !next ? "end" : next->empty() ? "flush" : "data";
    auto z = parallel(GetParam(), 6, 3, refusing);
    z._write(ByteString(data));
    EXPECT_THROW(z._write(std::nullopt), InjectedFault) << what;
    EXPECT_EQ(rec->ends(), 0) << what;
    z._write(next);
    EXPECT_EQ(rec->ends(), 1) << what;
    EXPECT_TRUE(!rec->items.empty() && !rec->items.back()) << what << ": the end comes last";
    const Inflated back = zlibInflate(rec->bytes(), bitsOf(GetParam()));
    EXPECT_TRUE(back.complete) << what;
    EXPECT_EQ(back.bytes, data) << what;
    z._write(ByteString("after"));
    z._write(std::nullopt);
    EXPECT_EQ(rec->ends(), 1) << what << ": the end is passed on once";
  }
}

// The sink fails for a while: every write meanwhile throws yet takes its
// value, and so does the sink; after healing one write settles the rest.
TEST_P(Parallel, WritesWhileTheSinkFailsWaitTheirTurn) {
  const std::string data = textData(6 * kBlock);
  FaultySink<ByteString> sink;
  sink.failFrom(2).takesFailedWrites();
  auto z = parallel(GetParam(), 6, 2, sink.stream());
  int faults = 0;
  for (std::size_t at = 0; at < data.size(); at += 100000) {
    for (const ByteString& v : {ByteString(data.substr(at, 100000)), ByteString()}) {
      try {
        z._write(v);
      } catch (const InjectedFault&) {
        ++faults;
      }
    }
  }
  EXPECT_GE(faults, 8);
  sink.heal();
  z._write(std::nullopt);
  EXPECT_EQ(sink.ends(), 1);
  EXPECT_EQ(zlibInflate(acceptedBytes(sink), bitsOf(GetParam())).bytes, data);
}

// Dropped mid-stream with blocks on the workers: the destructor joins them
// (a thread left running would be reported by the sanitizers) and the sink
// gets no end.
TEST_P(Parallel, DroppingTheStreamEndsItsThreads) {
  const std::string data = randomBytes(12 * kBlock);
  auto rec = std::make_shared<Recording>();
  {
    auto out = parallel(GetParam(), 9, 4, recorder(rec));
    out._write(ByteString(data));
  }
  EXPECT_EQ(rec->ends(), 0);
  // What was delivered is a correct prefix.
  const std::string prefix = zlibInflate(rec->bytes(), bitsOf(GetParam())).bytes;
  EXPECT_EQ(prefix, data.substr(0, prefix.size()));
}

TEST_P(Parallel, WritesAfterTheEndAreIgnored) {
  auto rec = std::make_shared<Recording>();
  auto out = parallel(GetParam(), 6, 2, recorder(rec));
  out._write(ByteString("hello"));
  out._write(std::nullopt);
  out._write(ByteString("more"));
  out._write(std::nullopt);
  EXPECT_EQ(rec->ends(), 1);
  EXPECT_EQ(zlibInflate(rec->bytes(), bitsOf(GetParam())).bytes, "hello");
}

TEST(ParallelInterop, ToolsDecodeWhatWeCompress) {
  const std::string data = textData(3 << 20) + randomBytes(300000);
  std::vector<ByteString> chunks = PellamTest::randomChunks(data, 5, 300000);
  chunks.insert(chunks.begin() + 3, ByteString());  // a flush in the middle
  for (int level : {1, 6, 9}) {
    const std::string gz = parallelChunks(Format::Gzip, level, 4, chunks);
    for (const char* tool :
         {"gzip -dc", "zcat", "pigz -dc",
          "python3 -c 'import sys, gzip; "
          "sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))'"}) {
      const std::string program = std::string(tool).substr(0, std::string(tool).find(' '));
      if (!haveTool(program)) continue;
      EXPECT_EQ(runTool(tool, gz), data) << tool << " level " << level;
    }
    if (haveTool("python3")) {
      const std::string z = parallelChunks(Format::Zlib, level, 4, chunks);
      EXPECT_EQ(runTool("python3 -c 'import sys, zlib; "
                        "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'",
                        z),
                data)
          << "zlib level " << level;
    }
  }
}

}  // namespace
