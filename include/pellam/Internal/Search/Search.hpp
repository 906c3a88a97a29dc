// Streaming substring search: splits a byte stream into runs, each occurrence
// of a fixed pattern as a Match and the bytes between occurrences as NoMatch
// values. Occurrences are found left to right and never overlap, also when one
// spans the boundary between input chunks.
//
// The matcher is Boyer-Moore-Horspool with one bad-character skip table,
// comparing from the right end of the window. When a window runs past the
// end of the buffered bytes, only as many further bytes as the window needs
// are read and checked against it, so the memory held is bounded by the
// pattern length plus the chunks involved. Every byte read comes out in
// exactly one value, in input order; a NoMatch is never empty, but two may
// follow each other (where runs split depends on the chunking).
//
// The result stream owns the pattern, the table and the bytes it holds, and
// the input stream; it is lazy (nothing is read until it is read) and for one
// thread at a time. Nothing is pushed back into the input.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Search/MatchInfo.hpp>
#include <pellam/Internal/Stream.hpp>

namespace Pellam::Internal::Search {

// Throws std::invalid_argument for an empty pattern (an empty occurrence would
// be found at the same place for ever); nothing is read then.
InputStream<MatchInfo> search(ByteString pattern, InputStream<ByteString> in);

}  // namespace Pellam::Internal::Search

#pragma GCC visibility pop
