// What gunzip makes of the bytes after the last member, with the library's
// strict rule and with gzip -d's (GzipEnds::asGzip), on one thread and on
// several (members that record their size), whole and one byte at a time.
#include <gtest/gtest.h>

#include <pellam/Zlib/Compression.hpp>
#include <pellam/Zlib/ParallelCompression.hpp>

#include "support/CodecTesting.hpp"

namespace {

using namespace CodecTesting;
using Pellam::Zlib::GzipEnds;
using Kind = Pellam::ZlibException::Kind;

struct Case {
  std::string what;
  std::string tail;            // the bytes after the members
  std::optional<Kind> strict;  // the error with GzipEnds::strict
  std::optional<Kind> asGzip;  // the error with GzipEnds::asGzip
  bool tailData = false;       // the tail is a member of `more`, decoded before the error
};

std::string membersOf(const std::string& data, int threads) {
  if (threads == 1) return compressed(Format::Gzip, data);
  auto rec = std::make_shared<Recording>();
  auto out = Pellam::Zlib::gzipMembers(6, threads, recorder(rec));
  out._write(ByteString(data));
  out._write(std::nullopt);
  return rec->bytes();
}

TEST(GzipEnds, WhatFollowsTheLastMember) {
  const std::string data = textData(3000, 3);
  const std::string more = textData(2000, 4);
  const std::string member = compressed(Format::Gzip, more);
  const std::vector<Case> cases = {
      {"nothing", "", std::nullopt, std::nullopt},
      {"a member", member, std::nullopt, std::nullopt, true},
      {"one zero", std::string(1, '\0'), Kind::TrailingData, std::nullopt},
      {"many zeros", std::string(70000, '\0'), Kind::TrailingData, std::nullopt},
      {"zeros, then a member", std::string(5, '\0') + member, Kind::TrailingData,
       Kind::TrailingData},
      {"zeros, then junk", std::string("\0\0\0x", 4), Kind::TrailingData, Kind::TrailingData},
      {"a zero, then one byte", std::string("\0x", 2), Kind::TrailingData, Kind::TrailingData},
      {"junk, then zeros", std::string("x\0\0", 3), Kind::TrailingData, Kind::TrailingData},
      {"junk", "junk", Kind::TrailingData, Kind::TrailingData},
      {"a lone byte", "x", Kind::TrailingData, Kind::Truncated},
      {"a lone magic byte", "\x1f", Kind::TrailingData, Kind::Truncated},
      {"the start of a header", "\x1f\x8b\x08", Kind::Truncated, Kind::Truncated},
      {"the start of a header, then zeros", std::string("\x1f\x8b\x08\0\0\0\0", 7), Kind::Truncated,
       Kind::Truncated},
  };
  for (int threads : {1, 3}) {
    const std::string members = membersOf(data, threads);
    for (const Case& c : cases) {
      const std::string input = members + c.tail;
      for (std::size_t chunk : {input.size(), std::size_t{1}, std::size_t{7}}) {
        for (GzipEnds ends : {GzipEnds::strict, GzipEnds::asGzip}) {
          const std::string where = c.what + ", " + std::to_string(threads) +
                                    " threads, chunks of " + std::to_string(chunk) +
                                    (ends == GzipEnds::asGzip ? ", as gzip" : ", strict");
          const Drained r = drainCatching<Pellam::ZlibException>(
              Pellam::Zlib::gunzip(sourceOf(cut(input, chunk)), threads, ends));
          EXPECT_EQ(r.error, ends == GzipEnds::asGzip ? c.asGzip : c.strict)
              << where << ": " << r.message;
          EXPECT_EQ(r.bytes, c.tailData ? data + more : data) << where;
        }
      }
    }
  }
}

// Zeros pad only what follows a member: input that begins with them is no
// gzip data at all, and an input that is empty is an empty stream.
TEST(GzipEnds, ZerosWithoutAMemberAreNoPadding) {
  for (GzipEnds ends : {GzipEnds::strict, GzipEnds::asGzip}) {
    const Drained zeros = drainCatching<Pellam::ZlibException>(
        Pellam::Zlib::gunzip(sourceOf({ByteString(std::string(16, '\0'))}), 1, ends));
    EXPECT_EQ(zeros.error, Kind::CorruptData) << zeros.message;
    EXPECT_EQ(zeros.bytes, "");
    const Drained empty =
        drainCatching<Pellam::ZlibException>(Pellam::Zlib::gunzip(sourceOf({}), 1, ends));
    EXPECT_EQ(empty.error, std::nullopt) << empty.message;
  }
}

}  // namespace
