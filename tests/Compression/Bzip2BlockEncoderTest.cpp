// The library's own bzip2 block encoder: its sort of the cyclic rotations
// against a plain sort of them, and every block it makes read back to its
// input by libbz2 and by the block decoder of the parallel decoder.
#include <bzlib.h>
#include <divsufsort.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "Compression/Bzip2Bits.hpp"
#include "Compression/Bzip2BlockEncoder.hpp"
#include "support/CodecTesting.hpp"

namespace {

using namespace CodecTesting;
namespace D = Pellam::Compression::detail;

std::string rotation(const std::string& s, std::size_t at) {
  return s.substr(at) + s.substr(0, at);
}

// The order of the rotations of a big block, as a reference: the suffixes
// of the block written twice are sorted, and those that start in its first
// copy are its rotations, in order (two that are equal for the block's
// length come in either order).
void expectSortedRotations(const std::string& s, const std::vector<std::int32_t>& sa,
                           std::int32_t origin) {
  const auto n = static_cast<std::int32_t>(s.size());
  const std::string twice = s + s;
  std::vector<std::int32_t> all(twice.size());
  ASSERT_EQ(divsufsort(reinterpret_cast<const unsigned char*>(twice.data()), all.data(), 2 * n), 0);
  std::vector<std::int32_t> reference;
  for (const std::int32_t at : all) {
    if (at < n) reference.push_back(at);
  }
  ASSERT_EQ(sa.size(), reference.size());
  for (std::size_t r = 0; r < sa.size(); ++r) {
    if (sa[r] == reference[r]) continue;
    ASSERT_TRUE(twice.compare(static_cast<std::size_t>(sa[r]), s.size(), twice,
                              static_cast<std::size_t>(reference[r]), s.size()) == 0)
        << "row " << r;
  }
  ASSERT_GE(origin, 0);
  ASSERT_LT(origin, n);
  EXPECT_EQ(sa[static_cast<std::size_t>(origin)], 0);
}

bool sortRotations(const std::string& s, std::vector<std::int32_t>& sa, std::int32_t& origin) {
  sa.assign(s.size(), -1);
  return D::bzip2SortRotations(reinterpret_cast<const unsigned char*>(s.data()),
                               static_cast<std::int32_t>(s.size()), sa.data(), origin);
}

// Every string of up to 12 letters over {a, b} and up to 7 over {a, b, c}:
// the suffix order is wrong wherever a suffix recurs earlier ("baa": suffix
// "a" sorts before "aa", rotation "aba" after "aab"), and these hold every
// way that happens at the end of a short block, periodic blocks too.
TEST(Bzip2BlockEncoder, SortsRotationsOfEveryShortString) {
  for (const auto& [letters, longest] : {std::pair<std::string, int>{"ab", 12}, {"abc", 7}}) {
    for (int n = 1; n <= longest; ++n) {
      std::vector<int> digit(static_cast<std::size_t>(n), 0);
      for (;;) {
        std::string s;
        for (int d : digit) s.push_back(letters[static_cast<std::size_t>(d)]);
        std::vector<std::int32_t> sa;
        std::int32_t origin = -1;
        ASSERT_TRUE(sortRotations(s, sa, origin)) << s;
        // Against a plain sort of the rotations themselves.
        std::vector<std::string> plain;
        for (std::size_t i = 0; i < s.size(); ++i) plain.push_back(rotation(s, i));
        std::sort(plain.begin(), plain.end());
        for (std::size_t r = 0; r < s.size(); ++r) {
          ASSERT_EQ(rotation(s, static_cast<std::size_t>(sa[r])), plain[r]) << s << " row " << r;
        }
        ASSERT_EQ(sa[static_cast<std::size_t>(origin)], 0) << s;
        std::size_t i = 0;
        while (i < digit.size() && ++digit[i] == static_cast<int>(letters.size())) digit[i++] = 0;
        if (i == digit.size()) break;
      }
    }
  }
}

std::string repeated(const std::string& unit, std::size_t size) {
  std::string s;
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

// Big blocks: the sort either gives the order of the rotations or declines
// (then the block goes to libbz2); it must not decline ordinary data.
struct SortCase {
  const char* name;
  std::string block;
  bool sorts;  // false: declining is allowed
};

const std::vector<SortCase>& sortCases() {
  static const std::vector<SortCase> cases = [] {
    const std::string text = textData(899000);
    return std::vector<SortCase>{
        {"text", text, true},
        {"random", randomBytes(899000), true},
        // The end repeats the start: the last suffixes recur, and their
        // rotations go on into that same start.
        {"ends_as_it_starts", text.substr(0, 898000) + text.substr(0, 1000), true},
        {"ends_with_its_middle", text + text.substr(400000, 300), true},
        // Text copied twice into one block: its last 200 kB recur, far too
        // many suffixes to place again one by one.
        {"ends_as_it_starts_long", text.substr(0, 699000) + text.substr(0, 200000), true},
        {"one_byte", std::string(899000, 'z'), false},
        {"period_2", repeated("ab", 899000), false},
        {"period_3", repeated("abc", 899000), false},
        {"period_1000", repeated(text.substr(0, 1000), 899000), false},
    };
  }();
  return cases;
}

TEST(Bzip2BlockEncoder, SortsRotationsOfBigBlocks) {
  for (const SortCase& c : sortCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::int32_t> sa;
    std::int32_t origin = -1;
    const bool sorted = sortRotations(c.block, sa, origin);
    if (c.sorts) {
      EXPECT_TRUE(sorted);
    }
    if (sorted) expectSortedRotations(c.block, sa, origin);
  }
}

// The block as a stream of its own, as the parallel encoder joins it.
std::string streamOf(const D::Bzip2Block& b, int level) {
  D::BitWriter w;
  for (char c : "BZh" + std::to_string(level)) w.put(static_cast<unsigned char>(c), 8);
  w.append(reinterpret_cast<const unsigned char*>(b.stream.data()), b.from, b.to);
  w.put(D::kBzip2EndMagic >> 24, 24);
  w.put(D::kBzip2EndMagic & 0xffffff, 24);
  w.put(b.crc, 32);
  w.padToByte();
  return w.bytes();
}

// Bytes with geometric odds: the rare ones need the longest codes.
std::string skewedBytes(std::size_t size) { return CodecTesting::skewedBytes(size, 200); }

std::string runsOfEveryLength() { return CodecTesting::runsOfEveryLength(600); }

std::string everyByte() {
  std::string s;
  for (int round = 0; round < 40; ++round) {
    for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>((c * 7 + round) & 0xff));
  }
  return s;
}

struct BlockCase {
  const char* name;
  std::string data;
  int level;
  // Our block decoder takes only blocks whose rows form one cycle, and
  // leaves the rest (a periodic block's) to libbz2.
  bool oneCycle = true;
};

const std::vector<BlockCase>& blockCases() {
  static const std::vector<BlockCase> cases = [] {
    const std::string text = textData(899000);
    return std::vector<BlockCase>{
        {"one_byte", "x", 1},
        {"two_bytes", "xy", 1},
        {"three_bytes", "yxy", 1},
        {"run_of_four", "qqqq", 1},
        {"text_900k", text, 9},
        {"text_100k", text.substr(0, 99000), 1},
        {"ends_as_it_starts", text.substr(0, 898000) + text.substr(0, 1000), 9},
        {"ends_as_it_starts_long", text.substr(0, 699000) + text.substr(0, 200000), 9},
        {"random", randomBytes(899000), 9},
        // Runs of 255 code to 5 bytes each: this is 36 kB in the block.
        {"one_byte_run", std::string(1800000, 'z'), 1},
        {"period_2", repeated("ab", 899000), 9, false},
        {"period_3", repeated("abc", 899000), 9, false},
        {"skewed", skewedBytes(890000), 9},  // runs of four zeros grow it by 0.3%
        {"runs_of_every_length", runsOfEveryLength(), 9},
        {"every_byte", everyByte(), 9},
        // Few symbols: the fewest tables, and groups of 50 that end early.
        {"short_text", text.substr(0, 199), 9},
    };
  }();
  return cases;
}

// Every block decodes to its input, in libbz2 and in our block decoder,
// and the CRC is the one of the input.
TEST(Bzip2BlockEncoder, BlocksDecodeToTheirInput) {
  for (const BlockCase& c : blockCases()) {
    SCOPED_TRACE(c.name);
    const D::Bzip2Block b =
        D::bzip2EncodeBlock(c.data.data(), static_cast<std::int64_t>(c.data.size()), c.level);
    const std::string z = streamOf(b, c.level);
    const std::optional<std::string> back = libbz2Decoded(z, c.data.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == c.data);
    if (!c.oneCycle) continue;
    const std::uint64_t to = 32 + (b.to - b.from);
    const std::optional<Pellam::ByteString> ours = D::bzip2DecodeBlock(
        reinterpret_cast<const unsigned char*>(z.data()), z.size(), 32, to, c.level);
    ASSERT_TRUE(ours.has_value());
    EXPECT_TRUE(std::string_view(ours->data(), static_cast<std::size_t>(ours->size())) == c.data);
  }
}

// The tables are fitted as well as libbz2 fits its own: on text and on
// bytes of skewed odds the block is no more than 1% bigger than its block
// (850000 bytes: one block for libbz2 too once run-length coded).
TEST(Bzip2BlockEncoder, CompressesAsWellAsLibbz2) {
  for (const std::string& data :
       {textData(850000, 3), documentation(850000), skewedBytes(850000)}) {
    const D::Bzip2Block ours =
        D::bzip2EncodeBlock(data.data(), static_cast<std::int64_t>(data.size()), 9);
    const D::Bzip2Block theirs =
        D::bzip2OneBlock(data.data(), static_cast<std::int64_t>(data.size()), 9);
    EXPECT_EQ(ours.crc, theirs.crc);
    EXPECT_LE(static_cast<double>(ours.to - ours.from),
              1.01 * static_cast<double>(theirs.to - theirs.from));
  }
}

}  // namespace
