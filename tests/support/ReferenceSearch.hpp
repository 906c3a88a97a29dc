// The plain reference for substring search: left-to-right, non-overlapping
// occurrences, as the streaming search must report them. Shared by the tests
// and the fuzz targets.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace PellamTest {

// The start of every occurrence of pattern in text, left to right, none
// overlapping the one before; pattern must not be empty.
inline std::vector<std::size_t> naiveMatches(std::string_view text, std::string_view pattern) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + pattern.size() <= text.size();) {
    if (text.compare(i, pattern.size(), pattern) == 0) {
      at.push_back(i);
      i += pattern.size();
    } else {
      ++i;
    }
  }
  return at;
}

}  // namespace PellamTest

namespace PellamTest {

// A match of one of several patterns: where it starts and which pattern.
struct AnyMatch {
  std::size_t at;
  std::size_t pattern;
  friend bool operator==(const AnyMatch&, const AnyMatch&) = default;
};

// The plain reference for the search for any of several patterns: from each
// position left to right, the longest pattern that occurs there (the first
// given of equal ones), none overlapping the one before. With caseless, A-Z
// and a-z compare equal. No pattern may be empty.
inline std::vector<AnyMatch> naiveMatchesAny(std::string_view text,
                                             const std::vector<std::string>& patterns,
                                             bool caseless = false) {
  auto fold = [caseless](char c) {
    return caseless && c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  };
  auto occursAt = [&](std::size_t i, const std::string& p) {
    if (i + p.size() > text.size()) return false;
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (fold(text[i + k]) != fold(p[k])) return false;
    }
    return true;
  };
  std::vector<AnyMatch> found;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t best = patterns.size();
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      if (occursAt(i, patterns[k]) &&
          (best == patterns.size() || patterns[k].size() > patterns[best].size())) {
        best = k;
      }
    }
    if (best == patterns.size()) {
      ++i;
    } else {
      found.push_back({i, best});
      i += patterns[best].size();
    }
  }
  return found;
}

}  // namespace PellamTest
