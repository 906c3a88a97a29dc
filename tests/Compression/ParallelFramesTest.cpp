// zstd and lz4 on threads: multi-frame input decoded in parallel gives one
// thread's bytes and errors whatever the input, and the threaded encoders'
// frames are read by the format's own tool.
#include <gtest/gtest.h>

#include "support/CodecTesting.hpp"

namespace {

using namespace CodecTesting;
namespace C = Pellam::Compression;

std::string zstdFramesOf(const std::string& data, std::int64_t frameSize, int threads = 3) {
  auto rec = std::make_shared<Recording>();
  auto out = C::zstdFrames(3, threads, recorder(rec), frameSize);
  out._write(ByteString(data));
  out._write(std::nullopt);
  return rec->bytes();
}

// Several frames of each format with a skippable frame between two of them.
std::string framesOf(CompressionFormat f, const std::vector<std::string>& pieces) {
  std::string all;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    all += compressed(f, pieces[i]);
    if (i == 1) all += std::string("\x5a\x2a\x4d\x18\x03\0\0\0abc", 11);
  }
  return all;
}

struct Case {
  const char* name;
  std::function<std::string(const std::string&)> make;  // from the whole input
};

std::string flip(std::string s, std::size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x40);
  return s;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"whole", [](const std::string& s) { return s; }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"cut in the last frame", [](const std::string& s) { return s.substr(0, s.size() - 7); }},
      {"cut in the first frame", [](const std::string& s) { return s.substr(0, s.size() / 7); }},
      {"cut to a magic number", [](const std::string& s) { return s + s.substr(0, 3); }},
      {"cut after a header", [](const std::string& s) { return s + s.substr(0, 9); }},
      {"corrupt in the middle", [](const std::string& s) { return flip(s, s.size() / 2); }},
      {"corrupt near the end", [](const std::string& s) { return flip(s, s.size() - 3); }},
      {"corrupt first header", [](const std::string& s) { return flip(s, 5); }},
      {"trailing garbage", [](const std::string& s) { return s + "garbage after the frames"; }},
      {"garbage first", [](const std::string& s) { return "not compressed " + s; }},
      {"concatenated twice", [](const std::string& s) { return s + s; }},
      {"only a skippable frame",
       [](const std::string&) { return std::string("\x50\x2a\x4d\x18\x02\0\0\0xy", 10); }},
  };
  return table;
}

struct Input {
  const char* name;
  CompressionFormat format;
  std::function<std::string()> make;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> table = {
      {"zstd pieces", CompressionFormat::Zstd,
       [] {
         return framesOf(CompressionFormat::Zstd, {textData(70000, 1), textData(5, 2),
                                                   textData(300000, 3), textData(9000, 4)});
       }},
      {"zstdFrames", CompressionFormat::Zstd,
       [] { return zstdFramesOf(textData(600000, 5), 64 << 10); }},
      {"zstd one frame", CompressionFormat::Zstd,
       [] { return compressed(CompressionFormat::Zstd, textData(200000, 6)); }},
      {"lz4 pieces", CompressionFormat::Lz4,
       [] {
         return framesOf(CompressionFormat::Lz4, {textData(70000, 1), textData(5, 2),
                                                  textData(300000, 3), textData(9000, 4)});
       }},
      // A legacy frame (no end mark: it ends where the input does) after
      // frames of the current format, where the one-thread decoder takes over.
      {"lz4 then legacy", CompressionFormat::Lz4,
       [] {
         std::string all = compressed(CompressionFormat::Lz4, textData(90000, 9));
         if (haveTool("lz4")) all += runTool("lz4 -l -c", textData(50000, 10)).value_or("");
         return all;
       }},
      {"lz4Parallel", CompressionFormat::Lz4,
       [] {
         return compressChunks(CompressionFormat::Lz4, 1, {ByteString(textData(9 << 20, 8))}, 3);
       }},
  };
  return table;
}

TEST(ParallelFrames, AnyInputDecodesAsOnOneThread) {
  for (const Input& input : inputs()) {
    const std::string base = input.make();
    for (const Case& c : cases()) {
      const std::string data = c.make(base);
      // Small chunks cut frames and magic numbers across reads.
      const std::size_t small = data.size() < (1u << 20) ? 1000 : 60000;
      for (std::size_t chunk : {std::size_t{1} << 20, small}) {
        SCOPED_TRACE(std::string(input.name) + " / " + c.name + " / chunks of " +
                     std::to_string(chunk));
        const Drained one =
            drainCatching(C::decompressor(input.format, sourceOf(cut(data, chunk)), 1));
        for (int threads : {2, 4}) {
          const Drained many =
              drainCatching(C::decompressor(input.format, sourceOf(cut(data, chunk)), threads));
          EXPECT_EQ(std::string(kindText(many.error)), kindText(one.error)) << threads;
          EXPECT_EQ(many.message, one.message) << threads;
          EXPECT_EQ(many.bytes.size(), one.bytes.size()) << threads;
          EXPECT_TRUE(many.bytes == one.bytes) << threads;
        }
        const Drained any =
            drainCatching(C::decompressAny(sourceOf(cut(data, chunk)), C::UnknownInput::Throw, 4));
        const Drained anyOne = drainCatching(C::decompressAny(sourceOf(cut(data, chunk))));
        EXPECT_EQ(any.message, anyOne.message);
        EXPECT_TRUE(any.bytes == anyOne.bytes);
      }
    }
  }
}

struct ThreadedEncoder {
  const char* name;
  CompressionFormat format;
  const char* tool;  // the format's own reader
  std::function<OutputStream<ByteString>(int, OutputStream<ByteString>)> make;
};

const std::vector<ThreadedEncoder>& encoders() {
  static const std::vector<ThreadedEncoder> table = {
      {"zstdFrames", CompressionFormat::Zstd, "zstd -dc",
       [](int threads, OutputStream<ByteString> out) {
         return C::zstdFrames(1, threads, std::move(out), 1 << 20);
       }},
      {"lz4Parallel", CompressionFormat::Lz4, "lz4 -dc",
       [](int threads, OutputStream<ByteString> out) {
         return C::lz4Parallel(1, threads, std::move(out));
       }},
  };
  return table;
}

// Frames cut by size, by a flush and at the end are read back by the
// threaded and the one-thread decoder and by the format's own tool.
TEST(ParallelFrames, ThreadedEncodersRoundTripAndFlush) {
  const std::string data = textData(9 << 20, 11);
  for (const ThreadedEncoder& e : encoders()) {
    SCOPED_TRACE(e.name);
    const CompressionFormat f = e.format;
    for (int threads : {2, 5}) {
      auto rec = std::make_shared<Recording>();
      auto out = e.make(threads, recorder(rec));
      out._write(ByteString(data.substr(0, 1000)));
      out._write(ByteString());  // a flush: what was written can be read now
      EXPECT_EQ(decompressed(f, rec->bytes()).bytes, data.substr(0, 1000));
      out._write(ByteString(data.substr(1000)));
      out._write(std::nullopt);
      const std::string packed = rec->bytes();
      EXPECT_TRUE(
          drainCatching(C::decompressor(f, sourceOf(cut(packed, 1 << 16)), threads)).bytes == data);
      EXPECT_TRUE(decompressed(f, packed).bytes == data);
      if (haveTool(std::string(e.tool).substr(0, 4))) {
        EXPECT_TRUE(runTool(e.tool, packed).value_or("") == data);
      }
    }
    // Nothing written: one empty frame, which every reader reads as empty.
    auto rec = std::make_shared<Recording>();
    e.make(3, recorder(rec))._write(std::nullopt);
    EXPECT_FALSE(rec->bytes().empty());
    const Drained empty = decompressed(f, rec->bytes());
    EXPECT_EQ(empty.bytes, "");
    EXPECT_FALSE(empty.error);
    if (haveTool(std::string(e.tool).substr(0, 4))) {
      EXPECT_EQ(runTool(e.tool, rec->bytes()).value_or("x"), "");
    }
  }
}

// Frames are cut by size, whatever the chunks the input comes in: fed in one
// piece, in pieces that straddle the frames' ends and in pieces of a byte
// here and there, the threaded encoders write the very same bytes.
TEST(ParallelFrames, ThreadedEncodersCutFramesWhateverTheChunks) {
  const std::string data = textData(9 << 20, 13) + randomBytes(1 << 20, 14);
  for (const ThreadedEncoder& e : encoders()) {
    SCOPED_TRACE(e.name);
    std::string whole;
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{data.size()}, std::vector<std::size_t>{65536},
          std::vector<std::size_t>{777777, 1, 3, 1 << 20}}) {
      auto rec = std::make_shared<Recording>();
      auto out = e.make(4, recorder(rec));
      for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
        out._write(ByteString(data.substr(at, n)));
        at += n;
      }
      out._write(std::nullopt);
      if (whole.empty()) {
        whole = rec->bytes();
        EXPECT_TRUE(decompressed(e.format, whole).bytes == data);
      } else {
        EXPECT_TRUE(rec->bytes() == whole) << "chunks of " << sizes.front();
      }
    }
  }
}

}  // namespace

namespace {

// A sink that throws once, at each of its writes in turn (having taken its
// chunk), while the writer carries on: what the sink took is the whole
// stream, with both flushes and one end, whichever write failed.
TEST(ParallelFrames, ThreadedEncodersGoOnAfterTheirSinkThrows) {
  using namespace PellamTest;
  const std::string data = textData(5 << 20, 12);
  for (const ThreadedEncoder& e : encoders()) {
    for (int failing = 1;; ++failing) {
      SCOPED_TRACE(std::string(e.name) + ", failing write " + std::to_string(failing));
      FaultySink<ByteString> sink;
      sink.failOnWrite(failing).takesFailedWrites();
      auto out = e.make(3, sink.stream());
      int faults = 0;
      auto write = [&](std::optional<ByteString> v) {
        try {
          out._write(std::move(v));
        } catch (const InjectedFault&) {
          ++faults;
        }
      };
      write(ByteString(data.substr(0, 3 << 20)));
      write(ByteString());
      write(ByteString(data.substr(3 << 20)));
      write(ByteString());
      write(std::nullopt);
      if (faults > 0 && sink.ends() == 0) write(std::nullopt);  // the end was refused: end again
      if (faults == 0) break;
      EXPECT_EQ(faults, 1);
      EXPECT_EQ(sink.ends(), 1);
      int flushes = 0;
      for (const auto& c : sink.accepted()) flushes += c && c->empty();
      EXPECT_EQ(flushes, 2);
      const Drained d = decompressed(e.format, acceptedBytes(sink));
      EXPECT_FALSE(d.error) << d.message;
      EXPECT_TRUE(d.bytes == data);
    }
  }
}

}  // namespace
