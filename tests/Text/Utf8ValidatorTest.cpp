// The fast validators must agree with the byte-at-a-time reference on every
// input: the same verdict and the same offset of the first ill-formed subpart.
#include <gtest/gtest.h>

#include <cstdint>
#include <pellam/Text/detail/Utf8Validate.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

using Pellam::detail::utf8ValidPrefixScalar;

using Validator = std::size_t (*)(const unsigned char*, std::size_t) noexcept;

// Built anew for each string checked. The name beside each pointer is what a failure message
// prints to tell the implementations apart.
std::vector<std::pair<const char*, Validator>> fastValidators() {
  std::vector<std::pair<const char*, Validator>> v = {
      {"dfa", &Pellam::detail::utf8ValidPrefixDfa}, {"dispatch", &Pellam::detail::utf8ValidPrefix}};
  // Only calling this function needs the CPU feature, so it is listed only where the check passes;
  // elsewhere the tests cover the other two alone.
  if (Pellam::detail::utf8HasAvx2()) v.emplace_back("avx2", &Pellam::detail::utf8ValidPrefixAvx2);
  return v;
}

// Mostly valid text: runs of ASCII and characters of every length, with the
// occasional hostile byte pattern dropped in.
std::string randomText(std::mt19937_64& rng, std::size_t size, int corruptOneIn) {
  // Each piece is well-formed by itself, several at the edge of a range: ED 9F BF and EE 80 80 lie
  // on either side of the surrogates. The 70 x's outlast a 64-byte block.
  static const std::vector<std::string> pieces = {"a",
                                                  "hello world ",
                                                  "\xC3\xA9",
                                                  "\xE2\x82\xAC",
                                                  "\xF0\x9F\x98\x80",
                                                  "\xF4\x8F\xBF\xBF",
                                                  "\xED\x9F\xBF",
                                                  "\xEE\x80\x80",
                                                  "\xE0\xA0\x80",
                                                  "\xF0\x90\x80\x80",
                                                  "\xC2\x80",
                                                  "\x7F",
                                                  std::string(70, 'x')};
  // Ill-formed alone, but not always in context: C3 followed by the piece 80 makes a valid
  // character. So the expected offset must come from the reference, not from where a piece was
  // put.
  static const std::vector<std::string> hostile = {"\x80",
                                                   "\xBF",
                                                   "\xC0\x80",
                                                   "\xC1\xBF",
                                                   "\xE0\x80\x80",
                                                   "\xED\xA0\x80",
                                                   "\xF4\x90\x80\x80",
                                                   "\xF5",
                                                   "\xFF",
                                                   "\xF0\x80\x80\x80",
                                                   "\xE2\x82",
                                                   "\xF0\x9F\x98",
                                                   "\xC3",
                                                   "\xE2\x41"};
  std::string s;
  // Whole pieces are appended, so size is a minimum: 300 can give up to 369 bytes.
  while (s.size() < size) {
    // Zero means no corruption, and testing it first avoids a modulo by zero. The odds are per
    // piece, not per byte.
    if (corruptOneIn > 0 && rng() % static_cast<unsigned>(corruptOneIn) == 0) {
      s += hostile[rng() % hostile.size()];
    } else {
      s += pieces[rng() % pieces.size()];
    }
  }
  return s;
}

void expectAgree(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t expected = utf8ValidPrefixScalar(p, s.size());
  for (auto [name, validate] : fastValidators()) {
    // ASSERT leaves only this function, so the callers' loops go on to their next string.
    ASSERT_EQ(validate(p, s.size()), expected) << name << " on " << testing::PrintToString(s);
  }
}

TEST(Utf8Validator, AgreesWithReferenceOnEveryPrefixOfMixedText) {
  std::mt19937_64 rng(42);
  for (int corrupt : {0, 50, 5}) {
    for (int round = 0; round < 20; ++round) {
      std::string s = randomText(rng, 300, corrupt);
      // Cuts also fall inside characters, which tests truncated endings at many lengths.
      for (std::size_t len = 0; len <= s.size(); ++len) expectAgree(s.substr(0, len));
    }
  }
}

TEST(Utf8Validator, AgreesOnSingleBadByteAtEveryPositionOfLongText) {
  std::mt19937_64 rng(7);
  std::string base = randomText(rng, 400, 0);
  for (const char* bad : {"\x80", "\xC0", "\xED\xA0", "\xF5", "\xE2"}) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      std::string s = base;
      // The first error need not be at this index: C0 over the second byte of C3 A9 spoils the
      // character begun one byte earlier, while 80 there leaves valid text.
      s.replace(at, 1, bad);
      expectAgree(s);
    }
  }
}

TEST(Utf8Validator, AgreesOnAllTwoByteInputsAndSampledLongerOnes) {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      std::string s = {static_cast<char>(a), static_cast<char>(b)};
      expectAgree(s);
      // The same pair straddling a 64-byte block boundary, and at the end.
      expectAgree(std::string(63, 'q') + s + std::string(40, 'q'));
      // 62 + 2 fills the block exactly, so a lead byte in b is cut off with no next block.
      expectAgree(std::string(62, 'q') + s);
    }
  }
  std::mt19937_64 rng(3);
  for (int i = 0; i < 50000; ++i) {
    std::string s(1 + rng() % 4, '\0');
    for (char& c : s) c = static_cast<char>(0x80 + rng() % 0x80);
    // The first byte becomes C0 to FF, so no sample opens with a stray continuation byte.
    s[0] = static_cast<char>(0xC0 + rng() % 0x40);
    // Up to 69 z's move the sequence across the block border.
    expectAgree(std::string(rng() % 70, 'z') + s + (rng() % 2 ? "" : "tail"));
  }
}

}  // namespace
