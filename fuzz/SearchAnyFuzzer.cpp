// The search for any of several patterns against a naive leftmost-longest
// search of the whole input. Settings bytes: the number of patterns (1..8),
// an alphabet and case-folding switch, then each pattern's length (1..12);
// the patterns are then taken from the input. With the alphabet switch set,
// patterns and payload are folded onto the bytes a, b, c (and A under case
// folding) so that overlaps, shared prefixes and matches across chunk
// boundaries are common. Checked: the values concatenate to the input; the
// matches are exactly the reference's, each holding the pattern it names
// (its storage, unless case folding); no NoMatch is empty; the stream ends
// for good. And PatternSet::firstEnd over the whole payload: -1 exactly when
// nothing occurs, otherwise the end of an occurrence before whose start no
// other one ends.
#include "FuzzInput.hpp"
#include "support/ReferenceSearch.hpp"

#include <pellam/ByteString/Search.hpp>

namespace {

using Pellam::ByteString;
using PellamFuzz::fuzzCheck;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> settings = PellamFuzz::takeSettings(data, size, 2 + 8);
  const std::size_t count = 1 + settings[0] % 8;
  const bool fold = settings[1] & 1;
  const bool caseless = settings[1] & 2;
  auto folded = [fold, caseless](std::uint8_t b) {
    return fold ? "abcA"[b % (caseless ? 4 : 3)] : static_cast<char>(b);
  };
  std::vector<std::string> patterns;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t length = std::min<std::size_t>(1 + settings[2 + k] % 12, size);
    if (length == 0) break;
    std::string p;
    for (std::size_t i = 0; i < length; ++i) p += folded(data[i]);
    data += length;
    size -= length;
    patterns.push_back(p);
  }

  std::vector<std::uint8_t> bytes(data, data + size);
  PellamFuzz::ChunkedInput cut = PellamFuzz::chunkInput(bytes.data(), bytes.size());
  std::string payload;
  for (char c : cut.payload) payload += folded(static_cast<std::uint8_t>(c));
  auto chunks = PellamTest::cutBySizes(payload, cut.sizes);

  std::vector<ByteString> given(patterns.begin(), patterns.end());
  auto results = Pellam::ByteStreams::searchAny(Pellam::ByteStreams::PatternSet(given, caseless),
                                                Pellam::List::fromList(chunks));
  std::string joined;
  std::vector<PellamTest::AnyMatch> matches;
  while (std::optional<Pellam::MatchInfo> m = results._read()) {
    if (const auto* hit = std::get_if<Pellam::Match>(&*m)) {
      std::size_t k = 0;
      if (!caseless) {
        while (k < given.size() && given[k].data() != hit->_bytes.data()) ++k;
        fuzzCheck(k < given.size() && hit->_bytes == given[k], "a Match that is not a pattern");
      }
      matches.push_back({joined.size(), k});
      joined.append(hit->_bytes.view());
    } else {
      const auto& miss = std::get<Pellam::NoMatch>(*m);
      fuzzCheck(!miss._bytes.empty(), "an empty NoMatch");
      joined.append(miss._bytes.view());
    }
  }
  std::string where = "over " + PellamTest::printable(payload) + ", patterns";
  for (const std::string& p : patterns) where += " " + PellamTest::printable(p);
  fuzzCheck(joined == payload, "the values do not concatenate to the input", where);
  std::vector<PellamTest::AnyMatch> want = PellamTest::naiveMatchesAny(payload, patterns, caseless);
  if (caseless) {
    for (PellamTest::AnyMatch& m : want) m.pattern = 0;  // the Match holds input bytes then
    for (PellamTest::AnyMatch& m : matches) m.pattern = 0;
  }
  fuzzCheck(matches == want, "matches differ from the naive search", where);
  fuzzCheck(!results._read(), "the search reads on after its end");

  const Pellam::ByteStreams::PatternSet set(given, caseless);
  const std::int64_t end = set.firstEnd(payload.data(), static_cast<std::int64_t>(payload.size()));
  std::size_t firstEnd = payload.size() + 1;
  bool valid = false;
  for (std::size_t at = 0; at < payload.size(); ++at) {
    for (const std::string& p : patterns) {
      if (PellamTest::naiveMatchesAny(payload.substr(at, p.size()), {p}, caseless).empty()) {
        continue;
      }
      firstEnd = std::min(firstEnd, at + p.size());
    }
  }
  for (std::size_t at = 0; end >= 0 && at < payload.size(); ++at) {
    for (const std::string& p : patterns) {
      if (at + p.size() == static_cast<std::size_t>(end) && firstEnd > at &&
          !PellamTest::naiveMatchesAny(payload.substr(at, p.size()), {p}, caseless).empty()) {
        valid = true;
      }
    }
  }
  fuzzCheck(end >= 0 || firstEnd > payload.size(), "firstEnd missed an occurrence", where);
  fuzzCheck(end < 0 || valid, "firstEnd gave no first occurrence", where);
  return 0;
}
