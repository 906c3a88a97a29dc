// Streaming substring search over byte streams: search(pattern, in) gives
// the input as a stream of MatchInfo runs (Match for each occurrence of the
// pattern, NoMatch for the bytes between). See Internal/Search/Search.hpp.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Search/MatchInfo.hpp>
#include <pellam/Internal/Search/Search.hpp>

namespace Pellam::ByteStreams {
using Internal::Search::search;
}  // namespace Pellam::ByteStreams

#pragma GCC visibility pop
