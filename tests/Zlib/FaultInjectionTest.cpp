// The compression streams next to failing neighbours: a source that throws
// between chunks, a sink that throws on a chosen write. After the exception
// the stream goes on where it stood; what the far end receives in total is
// what it would have received without the fault.
#include "support/CodecTesting.hpp"
#include "support/FaultInjection.hpp"
#include "support/SystemFixtures.hpp"

#include <pellam/List/List.hpp>
#include <pellam/Zlib.hpp>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

using Pellam::ByteString;
using namespace PellamTest;

std::string zlibCompress(const std::string& data, int windowBits) {
  std::string out;
  auto sink = Pellam::OutputStream<ByteString>([&](std::optional<ByteString> c) {
    if (c) out.append(c->view());
  });
  auto z = windowBits == Pellam::gzipBits ? Pellam::Zlib::gzip(6, sink)
                                          : Pellam::Zlib::compress(6, sink);
  z._write(ByteString(data));
  z._write(std::nullopt);
  return out;
}

// Decodes with zlib itself; fails the test unless the stream ends.
std::string zlibInflate(const std::string& compressed, int windowBits) {
  const CodecTesting::Inflated r = CodecTesting::zlibInflate(compressed, windowBits);
  EXPECT_TRUE(r.ended) << "the compressed stream is not whole";
  return r.bytes;
}

struct Format {
  const char* name;
  int windowBits;
};
const Format formats[] = {{"zlib", Pellam::compressBits}, {"gzip", Pellam::gzipBits}};

class ZlibFaults : public ::testing::TestWithParam<Format> {};
INSTANTIATE_TEST_SUITE_P(Formats, ZlibFaults, ::testing::ValuesIn(formats),
                         [](const auto& info) { return std::string(info.param.name); });

Pellam::InputStream<ByteString> decoderOver(int windowBits, Pellam::InputStream<ByteString> in) {
  return windowBits == Pellam::gzipBits ? Pellam::Zlib::gunzip(std::move(in))
                                        : Pellam::Zlib::decompress(std::move(in));
}

// A source failing between any two chunks (and before the first): reading on
// after the fault gives all the data, once.
TEST_P(ZlibFaults, DecompressorGoesOnAfterItsSourceThrows) {
  const std::string data = patternBytes(20000) + std::string(20000, 'x');
  const std::string compressed = zlibCompress(data, GetParam().windowBits);
  // Byte by byte through the header and the first blocks, then the rest.
  std::vector<ByteString> byteByByte = oneByteChunks(compressed.substr(0, 300));
  byteByByte.emplace_back(compressed.substr(300));
  for (const auto& chunks : {byteByByte, randomChunks(compressed, 7, 900),
                             withEmptyChunks(randomChunks(compressed, 8, 2000))}) {
    for (std::size_t failAt : {std::size_t{0}, std::size_t{1}, chunks.size() / 2, chunks.size()}) {
      FaultySource<ByteString> source(chunks);
      source.failAfterValues(failAt).failAfterValues(failAt + 1);
      auto decoder = decoderOver(GetParam().windowBits, source.stream());
      EXPECT_EQ(joinBytes(drainRetrying(decoder)), data) << "fault after chunk " << failAt;
      EXPECT_EQ(source.faults(),
                failAt < chunks.size() ? 2 : 1);  // the second point lies past the end
      EXPECT_FALSE(decoder._read());
    }
  }
}

// The sink fails one write (during a data write, a flush or the end),
// having taken its chunk: the write throws, the chunk is never offered
// again, and the next write completes what was interrupted, so the sink's
// bytes, in order, make the whole compressed stream.
TEST_P(ZlibFaults, CompressorGoesOnAfterItsSinkThrows) {
  // Incompressible data, so that a single write fills several output chunks.
  const std::string data = patternBytes(300000);
  // Every write the sink receives fails once, in turn, until a run passes
  // the chosen write without reaching it.
  for (int failing = 1;; ++failing) {
    FaultySink<ByteString> sink;
    sink.failOnWrite(failing).takesFailedWrites();
    auto z = GetParam().windowBits == Pellam::gzipBits ? Pellam::Zlib::gzip(1, sink.stream())
                                                       : Pellam::Zlib::compress(1, sink.stream());
    int faults = 0;
    auto write = [&](std::optional<ByteString> v) {
      try {
        z._write(std::move(v));
      } catch (const InjectedFault&) {
        ++faults;
      }
    };
    {
      // The caller lets go of each chunk as soon as its write returns.
      write(ByteString(data.substr(0, 200000)));
      write(ByteString());
      write(ByteString(data.substr(200000)));
      write(ByteString());
    }
    write(std::nullopt);
    if (faults > 0 && sink.ends() == 0) write(std::nullopt);  // the end was refused: end again
    if (faults == 0) {
      EXPECT_GT(failing, 8) << "fewer sink writes than expected";
      break;
    }
    EXPECT_EQ(faults, 1) << "write " << failing;
    EXPECT_EQ(sink.ends(), 1) << "write " << failing;
    EXPECT_EQ(zlibInflate(acceptedBytes(sink), GetParam().windowBits), data) << "write " << failing;
  }
}

// The sink fails for a while: every write in that time throws, yet each has
// taken its value in; once the sink heals, one write settles the backlog.
TEST_P(ZlibFaults, WritesWhileTheSinkFailsWaitTheirTurn) {
  const std::string data = patternBytes(150000);
  FaultySink<ByteString> sink;
  sink.failFrom(2).takesFailedWrites();
  auto z = GetParam().windowBits == Pellam::gzipBits ? Pellam::Zlib::gzip(1, sink.stream())
                                                     : Pellam::Zlib::compress(1, sink.stream());
  int faults = 0;
  for (std::size_t at = 0; at < data.size(); at += 50000) {
    try {
      z._write(ByteString(data.substr(at, 50000)));
    } catch (const InjectedFault&) {
      ++faults;
    }
    try {
      z._write(ByteString());  // a flush request in between
    } catch (const InjectedFault&) {
      ++faults;
    }
  }
  EXPECT_GE(faults, 4);  // a write that only feeds the deflater reaches no sink
  sink.heal();
  z._write(std::nullopt);
  EXPECT_EQ(sink.ends(), 1);
  EXPECT_EQ(zlibInflate(acceptedBytes(sink), GetParam().windowBits), data);
  int flushes = 0;
  for (const auto& c : sink.accepted()) flushes += c && c->empty();
  EXPECT_EQ(flushes, 3) << "every flush request is passed on once";
}

}  // namespace
