// Bad compressed input: truncated, corrupted, the wrong format, trailing
// garbage. Each must end in ZlibException, never in a normal end of stream
// with wrong or missing bytes; output handed out before a truncation is the
// start of the original.
#include "support/CodecTesting.hpp"

using namespace CodecTesting;
using Kind = Pellam::ZlibException::Kind;
using Pellam::ByteString;

namespace {

class Corruption : public ::testing::TestWithParam<Format> {};

TEST_P(Corruption, EveryTruncationThrowsAfterTheGoodOutput) {
  const Format f = GetParam();
  const std::string data = textData(6000) + randomBytes(1000);
  const std::string z = compressed(f, data);
  for (std::size_t len = 1; len < z.size(); ++len) {
    for (std::size_t chunk : {len, std::size_t{97}}) {
      Drained r =
          drainCatching<Pellam::ZlibException>(decoder(f, sourceOf(cut(z.substr(0, len), chunk))));
      ASSERT_EQ(r.error, Kind::Truncated)
          << "length " << len << " of " << z.size() << ": " << r.message;
      ASSERT_EQ(r.bytes, data.substr(0, r.bytes.size())) << "length " << len;
    }
  }
}

TEST_P(Corruption, TruncationKeepsThrowing) {
  const Format f = GetParam();
  const std::string z = compressed(f, textData(1000));
  auto in = decoder(f, sourceOf({ByteString(z.substr(0, z.size() - 3))}));
  Drained r = drainCatching<Pellam::ZlibException>(in);
  ASSERT_EQ(r.error, Kind::Truncated);
  EXPECT_THROW(in._read(), Pellam::ZlibException);
}

// A flipped byte is caught by the format (checksums, code validity) or sits
// in a header field that does not affect the data (gzip's time stamp and
// OS byte): either way the stream never ends normally with wrong bytes.
TEST_P(Corruption, FlippedBytesNeverDecodeToWrongBytes) {
  const Format f = GetParam();
  const std::string data = textData(3000);
  const std::string z = compressed(f, data);
  int caught = 0;
  for (std::size_t at = 0; at < z.size(); ++at) {
    for (unsigned char mask : {0x01, 0x80, 0xff}) {
      std::string bad = z;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      Drained r = drainCatching<Pellam::ZlibException>(decoder(f, sourceOf(cut(bad, 512))));
      if (r.error) {
        ++caught;
      } else {
        ASSERT_EQ(r.bytes, data) << "flip " << int(mask) << " at " << at << " decoded wrongly";
      }
    }
  }
  EXPECT_GT(caught, static_cast<int>(z.size()));
}

TEST_P(Corruption, TrailingGarbageThrowsAfterAllTheData) {
  const Format f = GetParam();
  const std::string data = textData(100000);
  const std::string z = compressed(f, data);
  for (const std::string& tail : {std::string("x"), std::string(8, '\0'), std::string("garbage")}) {
    for (bool separateChunk : {false, true}) {
      std::vector<ByteString> chunks = cut(z, 32752);
      if (separateChunk) {
        chunks.emplace_back(tail);
      } else {
        chunks.back() = ByteString(chunks.back().toString() + tail);
      }
      Drained r = drainCatching<Pellam::ZlibException>(decoder(f, sourceOf(chunks)));
      EXPECT_EQ(r.error, Kind::TrailingData) << r.message;
      EXPECT_EQ(r.bytes, data);
    }
  }
}

TEST_P(Corruption, WrongFormatFailsAtTheFirstRead) {
  const Format f = GetParam();
  const Format other = f == Format::Zlib ? Format::Gzip : Format::Zlib;
  for (const std::string& bad : {compressed(other, "some data"), randomBytes(1000),
                                 std::string("plain text, not compressed")}) {
    auto in = decoder(f, sourceOf({ByteString(bad)}));
    try {
      in._read();
      ADD_FAILURE() << "no error";
    } catch (const Pellam::ZlibException& e) {
      EXPECT_EQ(e.kind(), Kind::CorruptData);
      EXPECT_NE(std::string(e.what()).find(name(f)), std::string::npos) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Corruption, ::testing::Values(Format::Zlib, Format::Gzip),
                         [](const auto& info) { return std::string(name(info.param)); });

TEST(Corruption, ZlibStreamWithPresetDictionaryIsRefused) {
  // CMF 0x78 and FLG with FDICT set, made a multiple of 31; then a dictionary id.
  unsigned flg = 0x20;
  while ((0x78 * 256 + flg) % 31 != 0) ++flg;
  std::string header = {'\x78', static_cast<char>(flg), 1, 2, 3, 4, 0x4b, 0x04, 0x00};
  Drained r = drainCatching<Pellam::ZlibException>(
      Pellam::Zlib::decompress(sourceOf({ByteString(header)})));
  EXPECT_EQ(r.error, Kind::NeedsDictionary) << r.message;
}

TEST(Corruption, GarbageAfterAGzipMemberSplitAcrossChunks) {
  // The bytes after the member begin like a gzip header (0x1f) and go wrong
  // in the next chunk: still trailing data, not a corrupt first member.
  const std::string z = compressed(Format::Gzip, "data");
  Drained r = drainCatching<Pellam::ZlibException>(Pellam::Zlib::gunzip(
      sourceOf({ByteString(z + "\x1f"), ByteString(std::string_view("\x00zzzz", 5))})));
  EXPECT_EQ(r.error, Kind::TrailingData) << r.message;
  EXPECT_EQ(r.bytes, "data");
}

}  // namespace

namespace {

// What follows a gzip member is judged by its first two bytes, on both
// inflate backends and however the bytes are cut into chunks: no gzip magic
// (fewer than two bytes included) is TrailingData, the magic begins a member
// whose damage or cut is CorruptData or Truncated. The data before it is
// always handed out whole.
TEST(Corruption, WhatFollowsAGzipMemberIsJudgedByTheMagic) {
  struct Tail {
    std::string bytes;
    Kind kind;
  };
  const Tail tails[] = {
      {"x", Kind::TrailingData},
      {"xy", Kind::TrailingData},
      {std::string("\x1f", 1), Kind::TrailingData},
      {std::string("\x1f\x00zz", 4), Kind::TrailingData},
      {std::string("\x8b\x1f", 2), Kind::TrailingData},
      {std::string("\x1f\x8b", 2), Kind::Truncated},
      {std::string("\x1f\x8b\x08\x00", 4), Kind::Truncated},
      {std::string("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x00", 10), Kind::CorruptData},
      {std::string("\x1f\x8b\x08\xe0\x00\x00\x00\x00\x00\x00", 10), Kind::CorruptData},
  };
  const std::string data = textData(3000);
  const std::string member = compressed(Format::Gzip, data);
  for (auto backend : {Pellam::Zlib::InflateBackend::zlib, Pellam::Zlib::InflateBackend::isal}) {
    if (!Pellam::Zlib::inflateBackendAvailable(backend)) continue;
    const char* name = backend == Pellam::Zlib::InflateBackend::zlib ? "zlib" : "isal";
    for (const Tail& t : tails) {
      for (std::size_t chunk : {std::size_t{1}, member.size() + t.bytes.size()}) {
        Drained r = drainCatching<Pellam::ZlibException>(
            Pellam::Zlib::gunzip(sourceOf(cut(member + t.bytes, chunk)), backend));
        EXPECT_EQ(r.error, t.kind) << name << ", tail of " << t.bytes.size() << " in chunks of "
                                   << chunk << ": " << r.message;
        EXPECT_EQ(r.bytes, data) << name;
      }
    }
  }
}

}  // namespace
