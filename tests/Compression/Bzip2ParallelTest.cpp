// bzip2 on many threads against bzip2 on one: the parallel decoder must give
// the one-thread decoder's output and error (kind, message, and the output
// before it) for every input, and the parallel encoder's single stream must
// be read by libbz2, by the bzip2 tool and by our decoders.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <pellam/Compression.hpp>

#include "Compression/Bzip2Bits.hpp"
#include "Compression/Bzip2Private.hpp"
#include "support/CodecTesting.hpp"
#include "support/FaultInjection.hpp"

namespace {

using namespace CodecTesting;
namespace C = Pellam::Compression;

// Runs of exactly four bytes: the run-length stage makes them five, so a
// block holds less input than its size.
std::string runsOfFour(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; s.size() < size; ++i) s.append(4, static_cast<char>('a' + i % 7));
  s.resize(size);
  return s;
}

std::string bzip2Of(const std::string& data, int level, int threads,
                    const std::vector<std::size_t>& flushesAt = {}) {
  auto rec = std::make_shared<Recording>();
  auto out = C::bzip2Parallel(level, threads, recorder(rec));
  std::size_t at = 0;
  for (std::size_t f : flushesAt) {
    out._write(ByteString(data.substr(at, f - at)));
    out._write(ByteString());
    at = f;
  }
  out._write(ByteString(data.substr(at)));
  out._write(std::nullopt);
  return rec->bytes();
}

// Each block of a stream as its bits [from, to): from its magic to the next
// magic, a block's or the end mark's (these inputs have no false magic).
std::vector<std::pair<std::uint64_t, std::uint64_t>> blocksOf(const std::string& z) {
  namespace D = Pellam::Compression::detail;
  const auto* d = reinterpret_cast<const unsigned char*>(z.data());
  std::vector<std::uint64_t> marks;
  for (std::uint64_t bit = 32; bit + 48 <= z.size() * 8; ++bit) {
    const std::uint64_t v = D::readBits(d, bit, 48);
    if (v == D::kBzip2BlockMagic || v == D::kBzip2EndMagic) marks.push_back(bit);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
  for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
    if (D::readBits(d, marks[i], 48) == D::kBzip2BlockMagic)
      blocks.emplace_back(marks[i], marks[i + 1]);
  }
  return blocks;
}

// The CRC of each block of a stream, in order: where the blocks were cut.
std::vector<std::uint32_t> blockCrcsOf(const std::string& z) {
  namespace D = Pellam::Compression::detail;
  std::vector<std::uint32_t> crcs;
  for (const auto& [from, to] : blocksOf(z)) {
    crcs.push_back(static_cast<std::uint32_t>(
        D::readBits(reinterpret_cast<const unsigned char*>(z.data()), from + 48, 32)));
  }
  return crcs;
}

struct EncodeCase {
  const char* name;
  std::string data;
};

const std::vector<EncodeCase>& encodeCases() {
  static const std::vector<EncodeCase> cases = {
      {"empty", ""},
      {"short", "hello, hello, hello"},
      {"text_3MB", textData(3 << 20)},
      {"random_1MB", randomBytes(1 << 20)},
      {"runs_of_four_1MB", runsOfFour(1 << 20)},
      {"one_byte_2MB", std::string(2 << 20, 'z')},
      {"one_byte_50MB", std::string(50 << 20, 'z')},
      {"runs_across_ends", runsOfFour(300000) + std::string(300, 'q') + textData(900000) +
                               std::string(1000, 'r') + runsOfFour(2000000)},
  };
  return cases;
}

// One standard stream, the same whatever the thread count: libbz2 reads it
// as one, with every byte used, and so do the bzip2 tool and both our
// decoders. Runs of four (five coded bytes each) and of one byte (255 to
// five) move the block ends far from the level's size; the blocks are cut
// where libbz2 cuts them, so their CRCs are those of its blocks.
TEST(Bzip2Parallel, CompressesToOneStandardStream) {
  for (const EncodeCase& c : encodeCases()) {
    for (int level : {1, 9}) {
      const std::string libbz2 =
          compressChunks(CompressionFormat::Bzip2, level, {ByteString(c.data)});
      std::optional<std::string> first;
      for (int threads : {2, 5}) {
        SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level) + " threads " +
                     std::to_string(threads));
        const std::string z = bzip2Of(c.data, level, threads);
        const std::optional<std::string> back = libbz2Decoded(z, c.data.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == c.data);
        EXPECT_EQ(z.substr(0, 4), "BZh" + std::to_string(level));
        EXPECT_TRUE(blockCrcsOf(z) == blockCrcsOf(libbz2));
        if (first) {
          EXPECT_TRUE(z == *first);
        } else {
          first = z;
        }
        const Drained one = decompressed(CompressionFormat::Bzip2, z);
        EXPECT_FALSE(one.error) << one.message;
        EXPECT_TRUE(one.bytes == c.data);
        const Drained many = drainCatching(C::unbzip2Parallel(4, sourceOf(cut(z, 100000))));
        EXPECT_FALSE(many.error) << many.message;
        EXPECT_TRUE(many.bytes == c.data);
        if (haveTool("bzip2")) {
          const std::optional<std::string> tool = runTool("bzip2 -dc", z);
          ASSERT_TRUE(tool.has_value());
          EXPECT_TRUE(*tool == c.data);
        }
      }
    }
  }
}

// A flush ends the stream, as on one thread: what follows is a stream of
// its own, the very bytes the same data makes alone; the end after a flush
// adds nothing, a flush with nothing new adds nothing.
TEST(Bzip2Parallel, FlushEndsTheStreamAsOnOneThread) {
  const std::string data = textData(700000);
  const std::string z = bzip2Of(data, 1, 3, {100, 100, 400000, 700000});
  const std::string parts = bzip2Of(data.substr(0, 100), 1, 3) +
                            bzip2Of(data.substr(100, 399900), 1, 3) +
                            bzip2Of(data.substr(400000), 1, 3);
  EXPECT_TRUE(z == parts);
  const Drained d = decompressed(CompressionFormat::Bzip2, z);
  EXPECT_FALSE(d.error) << d.message;
  EXPECT_TRUE(d.bytes == data);
  EXPECT_TRUE(bzip2Of("", 9, 4, {0}) == compressChunks(CompressionFormat::Bzip2, 9, {}));
}

// A sink that throws once, at each of its writes in turn, having taken its
// chunk: carrying on gives the same bytes as a run without the failure.
TEST(Bzip2Parallel, CompressorGoesOnAfterItsSinkThrows) {
  using namespace PellamTest;
  const std::string data = textData(900000) + randomBytes(300000) + textData(400000);
  const std::string clean = bzip2Of(data, 1, 3, {1000000});
  for (int failing = 1;; ++failing) {
    FaultySink<ByteString> sink;
    sink.failOnWrite(failing).takesFailedWrites();
    auto z = C::bzip2Parallel(1, 3, sink.stream());
    int faults = 0;
    auto write = [&](std::optional<ByteString> v) {
      try {
        z._write(std::move(v));
      } catch (const InjectedFault&) {
        ++faults;
      }
    };
    std::string chunk;
    for (std::size_t at = 0; at < 1000000; at += 70000) {
      chunk = data.substr(at, std::min<std::size_t>(70000, 1000000 - at));
      write(ByteString(chunk));
      chunk.assign(chunk.size(), '#');  // the writer reuses its memory
    }
    write(ByteString());
    write(ByteString(data.substr(1000000)));
    write(std::nullopt);
    if (faults > 0 && sink.ends() == 0) write(std::nullopt);
    if (faults == 0) {
      EXPECT_GT(failing, 4);
      break;
    }
    EXPECT_EQ(faults, 1) << "write " << failing;
    EXPECT_EQ(sink.ends(), 1) << "write " << failing;
    EXPECT_TRUE(acceptedBytes(sink) == clean) << "write " << failing;
  }
}

// Dropping a stream with blocks on the workers neither hangs nor leaks.
TEST(Bzip2Parallel, DroppedStreamsJoinTheirWorkers) {
  const std::string data = textData(3 << 20);
  for (int i = 0; i < 3; ++i) {
    auto rec = std::make_shared<Recording>();
    {
      auto out = C::bzip2Parallel(1, 4, recorder(rec));
      out._write(ByteString(data));
    }
    const std::string z = bzip2Of(data, 1, 4);
    auto in = C::unbzip2Parallel(4, sourceOf(cut(z, 100000)));
    ASSERT_TRUE(in._read().has_value());
  }
}

// ---- the workers' own block decoder -------------------------------------------

// Bytes drawn with geometric odds: rare values get Huffman codes longer
// than the decoder's table look-up reads at once.
std::string skewedBytes(std::size_t size) { return CodecTesting::skewedBytes(size, 120); }

// Runs of every length from 1 to 300: the run-length stage's counts 0..251
// and runs longer than one count holds.
std::string runsOfEveryLength() { return CodecTesting::runsOfEveryLength(300); }

// Every well-formed block the tools make is decoded by the workers' own
// decoder, not handed to libbz2: libbz2's blocks at both ends of the level
// range, and lbzip2's (which writes spare selectors and tables it never
// selects) where the tool is installed.
TEST(Bzip2BlockDecoder, DecodesWellFormedBlocksItself) {
  namespace D = Pellam::Compression::detail;
  std::string everyValue;
  for (int i = 0; i < 256; ++i) everyValue.push_back(static_cast<char>(i));
  const std::vector<EncodeCase> inputs = {
      {"text", textData(2500000)},          {"random", randomBytes(300000)},
      {"skewed", skewedBytes(400000)},      {"runs_of_every_length", runsOfEveryLength()},
      {"runs_of_four", runsOfFour(200000)}, {"one_value_long_run", std::string(1 << 20, 'q')},
      {"every_value_once", everyValue},     {"one_byte", "a"},
  };
  for (const EncodeCase& c : inputs) {
    for (int level : {1, 9}) {
      std::vector<std::pair<std::string, std::string>> streams = {
          {"libbz2", compressChunks(CompressionFormat::Bzip2, level, {ByteString(c.data)})}};
      if (haveTool("lbzip2")) {
        streams.emplace_back(
            "lbzip2",
            runTool("lbzip2 -" + std::to_string(level) + " -n 2 -c", c.data).value_or(""));
      }
      for (const auto& [tool, z] : streams) {
        SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level) + " by " + tool);
        ASSERT_FALSE(z.empty());
        std::string all;
        for (const auto& [from, to] : blocksOf(z)) {
          const std::optional<ByteString> block = D::bzip2DecodeBlock(
              reinterpret_cast<const unsigned char*>(z.data()), z.size(), from, to, z[3] - '0');
          ASSERT_TRUE(block.has_value()) << "block at bit " << from;
          all += block->view();
        }
        EXPECT_TRUE(all == c.data);
      }
    }
  }
}

// Damage anywhere in a block never makes the workers' decoder give what
// libbz2 would not: with one bit flipped at each position of a small block
// in turn, and at positions spread over a large one (whose rows the decoder
// walks from many places at once), whatever the decoder accepts, libbz2
// decodes to the same bytes.
TEST(Bzip2BlockDecoder, AcceptsNothingLibbz2Rejects) {
  namespace D = Pellam::Compression::detail;
  struct Case {
    const char* name;
    std::string data;
    int level;
    std::uint64_t stride;  // flip every stride-th bit of the block
  };
  const std::vector<Case> cases = {
      {"small", textData(1500) + runsOfEveryLength().substr(0, 3000) + skewedBytes(500), 1, 1},
      {"large", textData(880000), 9, 9973},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string z = compressChunks(CompressionFormat::Bzip2, c.level, {ByteString(c.data)});
    const auto blocks = blocksOf(z);
    ASSERT_EQ(blocks.size(), 1u);
    const auto [from, to] = blocks.front();
    for (std::uint64_t bit = from; bit < to; bit += c.stride) {
      std::string damaged = z;
      damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));
      const std::optional<ByteString> block =
          D::bzip2DecodeBlock(reinterpret_cast<const unsigned char*>(damaged.data()),
                              damaged.size(), from, to, c.level);
      if (!block) continue;
      SCOPED_TRACE("bit " + std::to_string(bit));
      const std::optional<std::string> libbz2 = libbz2Decoded(damaged, 2 * c.data.size());
      ASSERT_TRUE(libbz2.has_value());
      EXPECT_TRUE(block->view() == *libbz2);
    }
    // Undamaged, the block is the decoder's own.
    const std::optional<ByteString> clean = D::bzip2DecodeBlock(
        reinterpret_cast<const unsigned char*>(z.data()), z.size(), from, to, c.level);
    ASSERT_TRUE(clean.has_value());
    EXPECT_TRUE(clean->view() == c.data);
  }
}

// ---- decoding: the parallel decoder against the one-thread one ----------------

struct DecodeCase {
  std::string name;
  std::string input;
};

std::string flipped(std::string s, std::size_t at, unsigned char mask = 0x10) {
  s[at] = static_cast<char>(s[at] ^ mask);
  return s;
}

std::vector<DecodeCase> decodeCases() {
  const std::string text = textData(1500000);
  const std::string z1 = compressChunks(CompressionFormat::Bzip2, 1, {ByteString(text)});
  const std::string zp = bzip2Of(text, 1, 3);
  const std::string z9 = compressChunks(CompressionFormat::Bzip2, 9, {ByteString(text)});
  const std::string small = compressChunks(CompressionFormat::Bzip2, 9, {ByteString("abc")});
  const std::string flushed = bzip2Of(text, 1, 2, {5, 300000, 300001});
  // One stream per block, as some parallel compressors write them.
  std::string perBlock;
  for (std::size_t at = 0; at < 600000; at += 90000) {
    perBlock += compressChunks(CompressionFormat::Bzip2, 1, {ByteString(text.substr(at, 90000))});
  }
  std::vector<DecodeCase> cases = {
      {"one_thread_level1", z1},
      {"parallel_level1", zp},
      {"level9_two_blocks", z9},
      {"empty_input", ""},
      {"empty_stream", compressChunks(CompressionFormat::Bzip2, 9, {})},
      {"small", small},
      {"concatenated", z1 + zp + small + z9},
      {"flushed_streams", flushed},
      {"one_stream_per_block", perBlock},
      {"one_stream_per_block_cut", perBlock.substr(0, perBlock.size() * 2 / 3)},
      {"trailing_garbage", z1 + "garbage"},
      {"trailing_zeros", z1 + std::string(8, '\0')},
      {"trailing_magic_start", z1 + "BZ"},
      {"trailing_header_only", z1 + "BZh9"},
      {"bad_level_digit", flipped(z1 + zp, z1.size() + 3, 0x0f)},
      {"not_bzip2", text.substr(0, 5000)},
      {"end_mark_crc", flipped(z1, z1.size() - 2, 0x01)},
      {"stored_block_crc", flipped(zp, 8, 0x40)},
      {"header_level_too_small", "BZh1" + z9.substr(4)},
      // A block whose data turns out corrupt while libbz2 writes it out: of
      // the call that finds it libbz2 reports no output, so what comes out
      // first depends on the sizes output is asked for in.
      {"corrupt_while_written", std::string("\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59\x66\x10\x56"
                                            "\xa4\x00\x00\x6d\xd3\x80\x00\x10\x40\x01\x04"
                                            "\x00\x3f\xff\xff\xf0\x30\x00\xb8\x0a\x00\x00\x00\x00"
                                            "\x50\x00\x00\x00\x00\xa5\x50\xa0\xd0\x34\xc2"
                                            "\x69\xb4\x6d\x46\x64\xde\x4c\x13\x91\x30\x4f\xb2\x6a"
                                            "\x4c\x89\xa9\x38\x13\xe0\x9f\xc4\xfa\x27\x32"
                                            "\x64\x4e\x62\x6c\x4c\xc9\xd4\x9d\xc9\xc4\x24\x13\xd0"
                                            "\x9d\x09\x91\x33\x26\x09\xd4\x9a\x13\x79\x35"
                                            "\x27\x72\x68\x4e\x24\xec\x4d\x89\xa1\x30\x4c\x13\xf4"
                                            "\xab\x13\xc8\xc1\x3c\xbb\x92\x29\xc2\x84\x83"
                                            "\x30\x82\xb5\x20\x42\x5a\x68\x39\x31\x41\x59\x26\x53"
                                            "\x59\x94\xac\x7e\x72\x00\x00\x06\xd1\x80\x00"
                                            "\x10\x40\x00\x1e\x03\x98\x00\x20\x00\x31\x00\xd3\xb3"
                                            "\xfb\xf2\xf1\x9a\x75\xee\x94\x0d\x14\x82\xf1"
                                            "\x77\x24\x53\x85\x09\x09\x4a\xc7\xe7\x20",
                                            178)},
  };
  // Faults inside blocks, across the whole stream.
  for (std::size_t at :
       {std::size_t{20}, std::size_t{1000}, zp.size() / 3, zp.size() / 2, zp.size() - 40}) {
    cases.push_back({"flip_at_" + std::to_string(at), flipped(zp, at)});
  }
  // Cut at many places: inside blocks, the end mark, between streams.
  const std::string two = z1 + small;
  for (std::size_t at :
       {std::size_t{3}, std::size_t{10}, std::size_t{5000}, z1.size() / 2, z1.size() - 9,
        z1.size() - 5, z1.size() - 1, z1.size() + 3, two.size() - 1}) {
    cases.push_back({"cut_at_" + std::to_string(at), two.substr(0, at)});
  }
  return cases;
}

TEST(Bzip2Parallel, DecodesAsOneThreadDoes) {
  for (const DecodeCase& c : decodeCases()) {
    const Drained one = drainCatching(C::unbzip2(sourceOf(cut(c.input, 1 << 20))));
    for (int threads : {2, 3, 8}) {
      for (std::size_t chunk :
           {std::size_t{1} << 20, std::size_t{65536}, std::size_t{777}, std::size_t{1}}) {
        if (chunk == 1 && c.input.size() > 5000) continue;
        SCOPED_TRACE(c.name + " threads " + std::to_string(threads) + " chunk " +
                     std::to_string(chunk));
        // As a caller gets it (a small input decoded on its own thread), and
        // on the workers from the first byte whatever the input's size.
        const Drained asCalled =
            drainCatching(C::unbzip2Parallel(threads, sourceOf(cut(c.input, chunk))));
        const Drained onWorkers = drainCatching(Pellam::Compression::detail::decoderStream(
            Pellam::Compression::detail::makeParallelBzip2Decoder(threads, 0),
            sourceOf(cut(c.input, chunk))));
        // With the magic "found" every 20011 bits as well, inside blocks and
        // across stream ends: pieces that are no block must be joined again.
        const Drained falseMagics =
            threads == 3
                ? drainCatching(Pellam::Compression::detail::decoderStream(
                      Pellam::Compression::detail::makeParallelBzip2Decoder(threads, 0, 20011),
                      sourceOf(cut(c.input, chunk))))
                : onWorkers;
        for (const Drained* many : {&asCalled, &onWorkers, &falseMagics}) {
          EXPECT_EQ(many->error.has_value(), one.error.has_value());
          if (one.error && many->error) {
            EXPECT_EQ(*many->error, *one.error);
          }
          EXPECT_EQ(many->message, one.message);
          EXPECT_EQ(many->bytes.size(), one.bytes.size());
          EXPECT_TRUE(many->bytes == one.bytes);
        }
      }
    }
  }
}

// The entry points by format honour the thread count.
TEST(Bzip2Parallel, FormatEntryPointsTakeThreads) {
  const std::string data = textData(2 << 20);
  const std::string z = compressChunks(CompressionFormat::Bzip2, 1, {ByteString(data)}, 4);
  EXPECT_TRUE(libbz2Decoded(z, data.size()) == data);
  const Drained d =
      drainCatching(C::decompressor(CompressionFormat::Bzip2, sourceOf(cut(z, 100000)), 4));
  EXPECT_FALSE(d.error) << d.message;
  EXPECT_TRUE(d.bytes == data);
}

}  // namespace
