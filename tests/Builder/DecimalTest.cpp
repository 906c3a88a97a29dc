// Decimal integers as the builder writes them, against std::to_chars: every
// digit-count boundary and values of every bit length, signed and unsigned,
// through each way a number is rendered (a small builder in a stream's
// buffer, a number inside a larger builder, a number cut by tiny buffers).
#include <pellam/Builder.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Pellam::Builder;
using Pellam::BuildSignal;
using Pellam::ByteString;

template <class I>
std::string reference(I v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// 10^k - 1, 10^k and 10^k + 1 for every k, both ends of the type, and a few
// pseudo-random values of every bit length; their negatives for a signed type.
template <class I>
std::vector<I> interestingValues() {
  std::vector<std::uint64_t> magnitudes = {0, 1, std::numeric_limits<std::uint64_t>::max()};
  for (std::uint64_t p = 1; p <= std::numeric_limits<std::uint64_t>::max() / 10; p *= 10) {
    magnitudes.insert(magnitudes.end(), {p * 10 - 1, p * 10, p * 10 + 1});
  }
  std::uint64_t seed = 0x2545F4914F6CDD1DULL;
  for (int bits = 1; bits <= 64; ++bits) {
    for (int i = 0; i < 8; ++i) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      const std::uint64_t top = std::uint64_t{1} << (bits - 1);
      magnitudes.push_back(top | (seed & (top - 1)));
    }
  }
  std::vector<I> values = {std::numeric_limits<I>::min(), std::numeric_limits<I>::max()};
  for (std::uint64_t m : magnitudes) {
    values.push_back(static_cast<I>(m));
    if constexpr (std::is_signed_v<I>) values.push_back(static_cast<I>(0 - m));
  }
  return values;
}

std::string throughStream(const std::vector<Builder>& builders) {
  std::string out;
  auto sink = Pellam::Internal::makeOutputStream<ByteString>([&](std::optional<ByteString> c) {
    if (c) out += c->view();
  });
  auto stream = Pellam::BuilderStreams::builderStream(sink);
  for (const Builder& b : builders) stream._write(b);
  stream._write(std::nullopt);
  return out;
}

std::string throughTinyBuffers(const Builder& builder, std::size_t room) {
  std::string out;
  std::vector<char> buf(room);
  Builder rest = builder;
  for (;;) {
    BuildSignal s = rest.run(buf.data(), buf.data() + buf.size());
    out.append(buf.data(), s._next);
    if (s._kind == BuildSignal::Kind::Done) return out;
    rest = s._rest;
  }
}

template <class I>
void expectEveryRenderingMatches() {
  std::vector<Builder> small;
  std::string expected;
  Builder large = Builder::string("start:");
  std::string expectedLarge = "start:";
  for (I v : interestingValues<I>()) {
    const std::string text = reference(v);
    small.push_back(Builder::decimal(v) + Builder::character('\n'));
    expected += text + "\n";
    large += Builder::decimal(v) + Builder::character(',');
    expectedLarge += text + ",";
    for (std::size_t room : {1u, 2u, 3u, 7u, 19u, 20u, 21u}) {
      ASSERT_EQ(throughTinyBuffers(Builder::decimal(v), room), text) << "room " << room;
    }
  }
  EXPECT_EQ(throughStream(small), expected);
  EXPECT_EQ(large.toByteString().toString(), expectedLarge);
}

TEST(BuilderDecimal, EveryRenderingMatchesToChars) {
  expectEveryRenderingMatches<std::int64_t>();
  expectEveryRenderingMatches<std::uint64_t>();
  expectEveryRenderingMatches<std::int32_t>();
  expectEveryRenderingMatches<std::uint16_t>();
  expectEveryRenderingMatches<signed char>();
}

}  // namespace
