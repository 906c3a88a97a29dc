// Streaming substring search over byte streams: search(pattern, in) gives
// the input as a stream of MatchInfo runs (Match for each occurrence of the
// pattern, NoMatch for the bytes between), and searchAny(patterns, in) the
// same for any of several patterns at once, compiled into a PatternSet. See
// Internal/Search/Search.hpp and Internal/Search/SearchAny.hpp.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Search/MatchInfo.hpp>
#include <pellam/Internal/Search/Search.hpp>
#include <pellam/Internal/Search/SearchAny.hpp>

namespace Pellam::ByteStreams {
using Internal::Search::PatternSet;
using Internal::Search::search;
using Internal::Search::searchAny;
}  // namespace Pellam::ByteStreams

#pragma GCC visibility pop
