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
