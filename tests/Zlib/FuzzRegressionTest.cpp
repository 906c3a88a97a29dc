// Inputs the fuzz targets found mishandled, kept as regression tests.
#include "support/CodecTesting.hpp"

#include <pellam/Zlib.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using Pellam::ByteString;
using Pellam::ZlibException;
using namespace CodecTesting;

// A stream whose checksum is wrong decodes completely before the error; the
// bytes decoded in the same step as the failed check were once dropped.
TEST(ZlibFuzzRegression, OutputBeforeABadChecksumIsHandedOut) {
  const std::string data(100, 'q');
  for (bool gzipFormat : {false, true}) {
    std::string compressed;
    {
      auto r = std::make_shared<Recording>();
      auto z =
          gzipFormat ? Pellam::Zlib::gzip(6, recorder(r)) : Pellam::Zlib::compress(6, recorder(r));
      z._write(ByteString(data));
      z._write(std::nullopt);
      compressed = r->bytes();
    }
    compressed[compressed.size() - (gzipFormat ? 6 : 1)] ^= 0x40;  // CRC-32 / Adler-32
    auto in = gzipFormat ? Pellam::Zlib::gunzip(sourceOf({ByteString(compressed)}))
                         : Pellam::Zlib::decompress(sourceOf({ByteString(compressed)}));
    std::string got;
    std::optional<ZlibException::Kind> kind;
    try {
      while (auto c = in._read()) got.append(c->view());
    } catch (const ZlibException& e) {
      kind = e.kind();
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(kind, ZlibException::Kind::CorruptData);
    // The failure stays: a later read fails again rather than ending.
    EXPECT_THROW(in._read(), ZlibException);
  }
}

// A long run of parentheses is refused, not a stack overflow.
TEST(ZlibFuzzRegression, DeepParenthesesDoNotExhaustTheStack) {
  const std::size_t depth = 1000000;
  // Built with append, not operator+: g++ 12 -O2 warns falsely (array-bounds) on that.
  std::string deep(depth, '(');
  deep.append("CompressionLevel 3").append(depth, ')');
  EXPECT_EQ(Pellam::parseCompressionLevel(deep), Pellam::CompressionLevel(3));
  EXPECT_EQ(Pellam::parseCompressionLevel(deep, 11), Pellam::CompressionLevel(3));
  EXPECT_FALSE(Pellam::parseCompressionLevel(std::string(depth, '(')));
  EXPECT_FALSE(Pellam::parseCompressionLevel(deep + ")"));
}

}  // namespace
