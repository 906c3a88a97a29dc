// The decompressors that use threads give, on every input, what one thread
// gives: the same bytes, and the same error (kind and message) after the
// same good output. A table of whole, concatenated, cut, damaged and
// padded inputs per format, each read at one thread and at several, in
// large chunks and small, by the format's decompressor and by detection.
#include <pellam/Compression.hpp>

#include "CompressionTesting.hpp"

using namespace CompressionTesting;
using Kind = CompressionException::Kind;

namespace {

struct Case {
  std::string what;
  std::string input;
  std::optional<std::string> expected;  // the whole output, where the input is sound
};

Drained readWith(CompressionFormat f, const std::string& input, std::size_t chunk, int threads,
                 bool detect) {
  const auto source = sourceOf(cut(input, chunk));
  return drainCatching(detect ? Pellam::Compression::decompressAny(
                                    source, Pellam::Compression::UnknownInput::Throw, threads)
                              : Pellam::Compression::decompressor(f, source, threads));
}

// Every case at 1 thread and at 4, compared.
void expectThreadsAgree(CompressionFormat f, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{4093}}) {
      for (bool detect : {false, true}) {
        const std::string where =
            c.what + ", chunks of " + std::to_string(chunk) + (detect ? ", detected" : "");
        const Drained one = readWith(f, c.input, chunk, 1, detect);
        const Drained many = readWith(f, c.input, chunk, 4, detect);
        if (c.expected) {
          EXPECT_FALSE(one.error) << where << ": " << one.message;
          EXPECT_TRUE(one.bytes == *c.expected) << where;
        } else {
          EXPECT_TRUE(one.error.has_value()) << where << ": read as sound";
        }
        EXPECT_EQ(many.error, one.error) << where << ": " << many.message;
        EXPECT_EQ(many.message, one.message) << where;
        EXPECT_EQ(many.bytes.size(), one.bytes.size()) << where;
        EXPECT_TRUE(many.bytes == one.bytes) << where;
      }
    }
  }
}

std::string flipped(std::string s, std::size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x21);
  return s;
}

// xz streams of several blocks, as a threaded encoder writes them (blocks
// of 1 MiB at level 0), which the threaded decoder spreads over threads.
TEST(ParallelDecode, XzAgreesWithOneThread) {
  const std::string a = textData(3'500'000, 1), b = randomBytes(1'200'000, 2);
  const std::string many = compressChunks(CompressionFormat::Xz, 0, {ByteString(a)}, 3);
  const std::string other = compressChunks(CompressionFormat::Xz, 1, {ByteString(b)}, 2);
  const std::string single = compressed(CompressionFormat::Xz, b.substr(0, 5000));
  const std::vector<Case> cases = {
      {"several blocks", many, a},
      {"streams, padding between", many + std::string(8, '\0') + other + single,
       a + b + b.substr(0, 5000)},
      {"an empty stream after", many + compressed(CompressionFormat::Xz, ""), a},
      {"cut in the first block", many.substr(0, many.size() / 5), std::nullopt},
      {"cut in a later block", many.substr(0, many.size() * 3 / 4), std::nullopt},
      {"cut in the index", many.substr(0, many.size() - 20), std::nullopt},
      {"cut before the second stream ends", many + other.substr(0, other.size() / 2), std::nullopt},
      {"a flipped byte in the second block", flipped(many, many.size() / 2), std::nullopt},
      {"a flipped byte in the last check", flipped(many, many.size() - 40), std::nullopt},
      {"a flipped byte in the footer", flipped(many, many.size() - 6), std::nullopt},
      {"junk after", many + "junk", std::nullopt},
      {"padding not a multiple of four", many + std::string(3, '\0'), std::nullopt},
  };
  expectThreadsAgree(CompressionFormat::Xz, cases);
}

}  // namespace
