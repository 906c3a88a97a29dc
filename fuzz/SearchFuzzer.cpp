// Streaming substring search against a naive left-to-right, non-overlapping
// search of the whole input. Settings bytes: the pattern length (1..16) and
// an alphabet switch; the pattern is then taken from the input. With the
// switch set, pattern and payload are folded onto the bytes a, b, c so that
// matches, near-matches and matches across chunk boundaries are common.
// Checked: the values concatenate to the input; the matches are exactly the
// reference's, each holding the pattern; no NoMatch is empty; the stream
// ends for good.
#include "FuzzInput.hpp"
#include "support/ReferenceSearch.hpp"

#include <pellam/ByteString/Search.hpp>

namespace {

using Pellam::ByteString;
using PellamFuzz::fuzzCheck;

using PellamTest::naiveMatches;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> settings = PellamFuzz::takeSettings(data, size, 2);
  const bool fold = settings[1] & 1;
  auto folded = [fold](std::uint8_t b) {
    return fold ? static_cast<char>('a' + b % 3) : static_cast<char>(b);
  };
  const std::size_t patternLength = std::min<std::size_t>(1 + settings[0] % 16, size);
  if (patternLength == 0) return 0;
  std::string pattern;
  for (std::size_t i = 0; i < patternLength; ++i) pattern += folded(data[i]);
  data += patternLength;
  size -= patternLength;

  std::vector<std::uint8_t> bytes(data, data + size);
  PellamFuzz::ChunkedInput cut = PellamFuzz::chunkInput(bytes.data(), bytes.size());
  std::string payload;
  for (char c : cut.payload) payload += folded(static_cast<std::uint8_t>(c));
  auto chunks = PellamTest::cutBySizes(payload, cut.sizes);

  const ByteString patternBytes(pattern);
  auto results = Pellam::ByteStreams::search(patternBytes, Pellam::List::fromList(chunks));
  std::string joined;
  std::vector<std::size_t> matches;
  while (std::optional<Pellam::MatchInfo> m = results._read()) {
    if (const auto* hit = std::get_if<Pellam::Match>(&*m)) {
      fuzzCheck(hit->_bytes == patternBytes, "a Match that is not the pattern");
      matches.push_back(joined.size());
      joined.append(hit->_bytes.view());
    } else {
      const auto& miss = std::get<Pellam::NoMatch>(*m);
      fuzzCheck(!miss._bytes.empty(), "an empty NoMatch");
      joined.append(miss._bytes.view());
    }
  }
  const std::string where =
      "pattern " + PellamTest::printable(pattern) + " over " + PellamTest::printable(payload);
  fuzzCheck(joined == payload, "the values do not concatenate to the input", where);
  fuzzCheck(matches == naiveMatches(payload, pattern), "matches differ from the naive search",
            where + "\n" + std::to_string(matches.size()) + " found, " +
                std::to_string(naiveMatches(payload, pattern).size()) + " expected");
  fuzzCheck(!results._read(), "the search reads on after its end");
  return 0;
}
