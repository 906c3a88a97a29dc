// Finding the leftmost occurrence of a pattern in a buffer, a vector of
// window starts at a time: the starts whose first and last bytes are the
// pattern's are candidates, and only those are compared in full. Uses AVX2
// where the processor has it, SSE2 otherwise, and plain bytes elsewhere.
#pragma once

#include <cstdint>

namespace Pellam::Internal::Search::detail {

// The start of the leftmost occurrence of p[0 .. n) in h[from .. size), or
// -1 if there is none. n >= 1.
std::int64_t firstOccurrence(const unsigned char* h, std::int64_t size, std::int64_t from,
                             const unsigned char* p, std::int64_t n);

}  // namespace Pellam::Internal::Search::detail
