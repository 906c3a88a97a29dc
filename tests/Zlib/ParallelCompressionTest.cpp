// The parallel compressors: one standard stream whatever the thread count,
// chunking and flushes (for gzipMembers, standard gzip members, one after
// another); flushes deliver before the write returns; the pipeline holds
// back a bounded amount; a failing sink loses and repeats nothing; dropping
// the stream mid-way ends its threads.
#include <zlib.h>

#include <filesystem>

#include <pellam/Zlib/ParallelCompression.hpp>

#include "support/CodecTesting.hpp"
#include "support/FaultInjection.hpp"

using namespace CodecTesting;
using Pellam::ByteString;
using PellamTest::acceptedBytes;
using PellamTest::FaultySink;
using PellamTest::InjectedFault;

namespace {

constexpr std::size_t kBlock = Pellam::Zlib::parallelBlockSize;

// The three parallel compressors: zlib, gzip as one stream, gzip as members.
enum class Container { Zlib, Gzip, Members };
Format formatOf(Container c) { return c == Container::Zlib ? Format::Zlib : Format::Gzip; }
std::size_t blockOf(Container c) {
  return c == Container::Members ? static_cast<std::size_t>(Pellam::Zlib::parallelMemberSize)
                                 : kBlock;
}
const char* nameOf(Container c) {
  return c == Container::Zlib ? "zlib" : c == Container::Gzip ? "gzip" : "members";
}

OutputStream<ByteString> parallel(Container c, int level, int threads,
                                  OutputStream<ByteString> out) {
  switch (c) {
    case Container::Zlib:
      return Pellam::Zlib::compressParallel(level, threads, std::move(out));
    case Container::Gzip:
      return Pellam::Zlib::gzipParallel(level, threads, std::move(out));
    case Container::Members:
      break;
  }
  return Pellam::Zlib::gzipMembers(level, threads, std::move(out));
}

// What zlib itself decodes; for members, member after member (zlib run
// again on what follows each), complete when the last one ends the input.
Inflated inflated(Container c, const std::string& z) {
  if (c != Container::Members) {
    return zlibInflate(z, c == Container::Gzip ? Pellam::gzipBits : Pellam::compressBits);
  }
  Inflated all;
  std::size_t at = 0;
  while (at < z.size()) {
    z_stream s{};
    inflateInit2(&s, Pellam::gzipBits);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data() + at));
    s.avail_in = static_cast<uInt>(z.size() - at);
    std::string buffer(1 << 16, '\0');
    int rc;
    do {
      s.next_out = reinterpret_cast<Bytef*>(buffer.data());
      s.avail_out = static_cast<uInt>(buffer.size());
      rc = inflate(&s, Z_SYNC_FLUSH);
      all.bytes.append(buffer.data(), buffer.size() - s.avail_out);
    } while (rc == Z_OK);
    at = z.size() - s.avail_in;
    inflateEnd(&s);
    all.ended = rc == Z_STREAM_END;
    if (!all.ended) break;
  }
  all.complete = all.ended && at == z.size();
  return all;
}

// What zlib itself decodes from the bytes so far, and whether the stream
// was complete (nothing may follow its end).
std::string parallelChunks(Container f, int level, int threads,
                           const std::vector<ByteString>& chunks) {
  auto rec = std::make_shared<Recording>();
  auto out = parallel(f, level, threads, recorder(rec));
  for (const ByteString& c : chunks) out._write(c);
  out._write(std::nullopt);
  EXPECT_EQ(rec->ends(), 1);
  return rec->bytes();
}

class Parallel : public ::testing::TestWithParam<Container> {
 protected:
  std::size_t block() const { return blockOf(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Formats, Parallel,
                         ::testing::Values(Container::Zlib, Container::Gzip, Container::Members),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// Sizes around the block and dictionary boundaries, every level, several
// thread counts and chunkings (tiny chunks, chunks of several blocks).
TEST_P(Parallel, RoundTripsAtEveryLevelSizeAndChunking) {
  const std::size_t kBlock = block();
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
        const Inflated back = inflated(GetParam(), z);
        EXPECT_TRUE(back.complete) << "level " << level << " threads " << threads << " case " << i;
        EXPECT_EQ(back.bytes, c.data)
            << "level " << level << " threads " << threads << " case " << i;
        EXPECT_EQ(decompressed(formatOf(GetParam()), z, 32752), c.data);
      }
    }
  }
}

// Each flush: the sink has everything written so far in decodable form, then
// one empty chunk, before the write returns.
TEST_P(Parallel, FlushDeliversEverythingBeforeTheWriteReturns) {
  const std::size_t kBlock = block();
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
    EXPECT_EQ(inflated(GetParam(), rec->bytes()).bytes, data.substr(0, written))
        << "after flush " << flushes;
  }
  out._write(ByteString(data.substr(written)));
  out._write(std::nullopt);
  const Inflated back = inflated(GetParam(), rec->bytes());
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
  const std::size_t kBlock = block();
  const std::size_t step = kBlock / 13;
  const std::string data = textData((GetParam() == Container::Members ? 8 : 20) * kBlock);
  auto rec = std::make_shared<Recording>();
  auto out = parallel(GetParam(), 1, threads, recorder(rec));
  for (std::size_t at = 0; at < data.size(); at += step) {
    out._write(ByteString(data.substr(at, step)));
    const std::size_t written = std::min(data.size(), at + step);
    const std::size_t decoded = inflated(GetParam(), rec->bytes()).bytes.size();
    EXPECT_GE(decoded + (2 * threads + 1) * kBlock, written) << "after " << written << " bytes";
  }
  out._write(std::nullopt);
  EXPECT_EQ(inflated(GetParam(), rec->bytes()).bytes, data);
}

// Up to `size` bytes of real text: the Debian changelogs of the system.
std::string changelogs(std::size_t size) {
  std::string all;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::directory_iterator() && all.size() < size; it.increment(ec)) {
    const std::filesystem::path log = it->path() / "changelog.Debian.gz";
    if (std::filesystem::is_regular_file(log, ec)) {
      all += decompressed(Format::Gzip, readFile(log));
    }
  }
  return all.substr(0, size);
}

// The blocks are primed with their dictionary: the ratio stays near a single
// stream's. Members are not (each stands alone, of 1 MiB), and libdeflate
// makes up for it on real text, which is what is measured for them (on the
// generated text, of few words, it does not).
TEST_P(Parallel, SizeStaysCloseToASingleStream) {
  const bool members = GetParam() == Container::Members;
  const std::string data = members ? changelogs(8 << 20) : textData(4 << 20);
  if (members && data.size() < (8u << 20)) GTEST_SKIP() << "too few changelogs on this system";
  for (int level : {1, 6, 9}) {
    const std::size_t single = compressed(formatOf(GetParam()), data, level).size();
    const std::size_t many = parallelChunks(GetParam(), level, 4, {ByteString(data)}).size();
    EXPECT_LT(static_cast<double>(many), 1.01 * static_cast<double>(single)) << "level " << level;
  }
}

// The sink fails one write, each in turn: the write throws, yet it has taken
// its value (as a handle does), the writer goes on, and the accepted bytes
// are the whole stream, each byte once, with one end and every flush.
TEST_P(Parallel, SinkThrowingOnceLosesAndRepeatsNothing) {
  const std::size_t kBlock = block();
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
    const Inflated back = inflated(GetParam(), acceptedBytes(sink));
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
  const std::size_t kBlock = block();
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
    const Inflated back = inflated(GetParam(), rec->bytes());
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
  const std::size_t kBlock = block();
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
  EXPECT_EQ(inflated(GetParam(), acceptedBytes(sink)).bytes, data);
}

// Dropped mid-stream with blocks on the workers: the destructor joins them
// (a thread left running would be reported by the sanitizers) and the sink
// gets no end.
TEST_P(Parallel, DroppingTheStreamEndsItsThreads) {
  const std::size_t kBlock = block();
  const std::string data = randomBytes(12 * kBlock);
  auto rec = std::make_shared<Recording>();
  {
    auto out = parallel(GetParam(), 9, 4, recorder(rec));
    out._write(ByteString(data));
  }
  EXPECT_EQ(rec->ends(), 0);
  // What was delivered is a correct prefix.
  const std::string prefix = inflated(GetParam(), rec->bytes()).bytes;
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
  EXPECT_EQ(inflated(GetParam(), rec->bytes()).bytes, "hello");
}

TEST(ParallelInterop, ToolsDecodeWhatWeCompress) {
  const std::string data = textData(3 << 20) + randomBytes(300000);
  std::vector<ByteString> chunks = PellamTest::randomChunks(data, 5, 300000);
  chunks.insert(chunks.begin() + 3, ByteString());  // a flush in the middle
  for (int level : {1, 6, 9}) {
    const std::string gz = parallelChunks(Container::Gzip, level, 4, chunks);
    for (const char* tool :
         {"gzip -dc", "zcat", "pigz -dc",
          "python3 -c 'import sys, gzip; "
          "sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))'"}) {
      const std::string program = std::string(tool).substr(0, std::string(tool).find(' '));
      if (!haveTool(program)) continue;
      EXPECT_EQ(runTool(tool, gz), data) << tool << " level " << level;
    }
    // Members: every reader of multi-member files reads them all.
    const std::string members = parallelChunks(Container::Members, level, 4, chunks);
    for (const char* tool :
         {"gzip -dc", "pigz -dc", "bgzip -dc",
          "python3 -c 'import sys, gzip; "
          "sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))'"}) {
      const std::string program = std::string(tool).substr(0, std::string(tool).find(' '));
      if (!haveTool(program)) continue;
      EXPECT_TRUE(runTool(tool, members) == data) << tool << " level " << level << ", members";
    }
    if (haveTool("python3")) {
      const std::string z = parallelChunks(Container::Zlib, level, 4, chunks);
      EXPECT_EQ(runTool("python3 -c 'import sys, zlib; "
                        "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'",
                        z),
                data)
          << "zlib level " << level;
    }
  }
}

}  // namespace
