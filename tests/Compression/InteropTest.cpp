// Interoperation with the formats' own tools (zstd, xz, bzip2, lz4) and
// Python's lzma and bz2 modules, both ways, over real files from
// /usr/share/doc and random bytes, at several levels and cuttings.
#include "support/CodecTesting.hpp"

using namespace CodecTesting;

namespace {

class Interop : public ::testing::TestWithParam<FormatCase> {};
INSTANTIATE_TEST_SUITE_P(Formats, Interop, ::testing::ValuesIn(newFormats()),
                         [](const auto& info) { return paramName(info.param); });

std::string sample() {
  // Built on the first call and kept, so every test in the process works on the same bytes;
  // callers get their own copy.
  static const std::string s = documentation(1500000) + randomBytes(200000);
  return s;
}

TEST_P(Interop, TheToolDecodesWhatWeCompress) {
  if (!haveTool(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " not installed";
  const std::string data = sample();
  for (int level : GetParam().levels) {
    const std::string z =
        compressChunks(GetParam().format, level, PellamTest::randomChunks(data, 1, 70000));
    // runTool gives an optional, and one without a value never equals data, so a tool that fails
    // also fails this check. EXPECT_TRUE on the comparison keeps megabytes of data out of the
    // failure message.
    EXPECT_TRUE(runTool(std::string(GetParam().tool) + " -dc", z) == data) << "level " << level;
  }
}

TEST_P(Interop, WeDecodeWhatTheToolCompresses) {
  if (!haveTool(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " not installed";
  const std::string data = sample();
  for (int level : GetParam().levels) {
    std::string flags = " -c -" + std::to_string(level);
    // Without --ultra the zstd tool holds the level to 19. Level 22, for example, gives " -c -22
    // --ultra".
    if (level > 19 || (GetParam().format == CompressionFormat::Zstd && level == 19))
      flags += " --ultra";
    // Replaces the whole flag string, so lz4 runs at its own default level and gets no "-0".
    if (GetParam().format == CompressionFormat::Lz4 && level == 0) flags = " -c";
    const auto z = runTool(std::string(GetParam().tool) + flags, data);
    ASSERT_TRUE(z.has_value()) << flags;
    // The small cuttings end chunks in the middle of headers and blocks, so the decoder has to
    // carry its state from one chunk to the next.
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{32752}, std::size_t{13}}) {
      const Drained d = decompressed(GetParam().format, *z, chunk);
      EXPECT_FALSE(d.error) << d.message;
      EXPECT_TRUE(d.bytes == data) << flags << ", chunks of " << chunk;
    }
  }
}

// The tools' multithreaded modes and ours.
TEST(InteropThreads, ZstdAndXzWorkers) {
  const std::string data = sample() + sample();
  // A plain if rather than GTEST_SKIP, which would leave the test and lose the xz half as well.
  if (haveTool("zstd")) {
    auto z = runTool("zstd -q -c -T4 -3", data);
    ASSERT_TRUE(z.has_value());
    EXPECT_TRUE(decompressed(CompressionFormat::Zstd, *z, 65536).bytes == data);
    // The last argument, 4, is the number of worker threads.
    EXPECT_TRUE(runTool("zstd -dc",
                        compressChunks(CompressionFormat::Zstd, 3, cut(data, 90000), 4)) == data);
  }
  if (haveTool("xz")) {
    auto z = runTool("xz -c -T4 -1", data);
    ASSERT_TRUE(z.has_value());
    EXPECT_TRUE(decompressed(CompressionFormat::Xz, *z, 65536).bytes == data);
    EXPECT_TRUE(runTool("xz -dc", compressChunks(CompressionFormat::Xz, 1, cut(data, 90000), 4)) ==
                data);
  }
}

// Python's modules: lzma reads xz, bz2 reads bzip2 (multi-stream too, which
// is what our bzip2 flush makes), both ways.
TEST(InteropPython, LzmaAndBz2Modules) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  const std::string data = sample();
  struct Case {
    CompressionFormat format;
    const char* module;
  };
  for (Case c : {Case{CompressionFormat::Xz, "lzma"}, Case{CompressionFormat::Bzip2, "bz2"}}) {
    // The script stands in single quotes, so it can hold none itself. It uses the .buffer streams
    // because sys.stdin and sys.stdout handle text, not raw bytes.
    const std::string read = std::string("python3 -c 'import sys,") + c.module +
                             "; sys.stdout.buffer.write(" + c.module +
                             ".decompress(sys.stdin.buffer.read()))'";
    // The empty chunk is a flush after 5000 bytes, so for bzip2 the module has to join two streams
    // to get data back.
    const std::string z = compressChunks(
        c.format, 6,
        {ByteString(data.substr(0, 5000)), ByteString(), ByteString(data.substr(5000))});
    EXPECT_TRUE(runTool(read, z) == data) << c.module << " reads ours";
    const std::string write = std::string("python3 -c 'import sys,") + c.module +
                              "; sys.stdout.buffer.write(" + c.module +
                              ".compress(sys.stdin.buffer.read()))'";
    const auto theirs = runTool(write, data);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_TRUE(decompressed(c.format, *theirs, 4096).bytes == data)
        << "we read " << c.module << "'s";
  }
}

}  // namespace
