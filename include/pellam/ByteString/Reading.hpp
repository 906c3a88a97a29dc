// Reads that take a measured prefix off a byte stream: exactly n bytes, or the
// longest prefix whose bytes all satisfy a predicate.
//
// Both read only as far as they need, through a ChunkCursor: the part of the
// last chunk that they do not take stays in the stream as a slice of the
// chunk (nothing is copied); a result made of several chunks is one fresh
// ByteString holding them joined.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/ByteString/ChunkCursor.hpp>
#include <pellam/ByteString/Exceptions.hpp>
#include <pellam/Internal/Stream.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Pellam::ByteStreams {

// Exactly n bytes of in. n = 0 reads nothing. If in ends first, throws
// ReadTooShortException carrying n; what was read before is dropped. If in
// throws, what was read before is pushed back first, so nothing is lost. A
// negative n reads one chunk, pushes it back and gives the empty value.
ByteString readExactly(std::int64_t n, const InputStream<ByteString>& in);

// A test on one byte, given as its code 0..255.
template <class P>
concept BytePredicate = std::predicate<P&, unsigned char>;

namespace detail {
// The pieces followed by last, as one value; no copy when pieces is empty.
ByteString joinPieces(std::vector<ByteString>& pieces, ByteString last);

// Pushes pieces back through the cursor (under its hold, no look open) so
// that they are read again in order (used when a read is interrupted by an
// exception, so that nothing read is lost).
void giveBack(std::vector<ByteString>& pieces, const Internal::ChunkCursor& cursor);
}  // namespace detail

// The longest prefix of in whose bytes all satisfy p; absent only when in had
// already ended. p is not called on any byte after the first that fails it.
// If in or p throws, the chunks read so far are pushed back first, so that
// nothing is lost.
template <BytePredicate P>
std::optional<ByteString> takeBytesWhile(P p, const InputStream<ByteString>& in) {
  std::vector<ByteString> pieces;
  Internal::ChunkCursor cursor(in);
  cursor.hold();  // on a shared stream the prefix is taken in one step
  try {
    const ByteString* chunk = cursor.peek();
    if (!chunk) return std::nullopt;
    for (;;) {
      // If p throws, the cursor leaves this chunk in the stream.
      const auto* bytes = reinterpret_cast<const unsigned char*>(chunk->data());
      const std::int64_t size = chunk->size();
      std::int64_t j = 0;
      while (j < size && p(bytes[j])) ++j;
      if (j < size) {
        ByteString taken = chunk->take(j);
        cursor.consume(j);
        return detail::joinPieces(pieces, std::move(taken));
      }
      pieces.push_back(*chunk);
      cursor.consume(size);
      chunk = cursor.peek();
      if (!chunk) return detail::joinPieces(pieces, ByteString());
    }
  } catch (...) {
    // The chunk p threw on stays, after the pieces (a push-back that fails
    // here loses it with the stream's failure, as a cursor's destructor does).
    if (cursor.looking()) {
      try {
        cursor.leave();
      } catch (...) {
      }
    }
    detail::giveBack(pieces, cursor);
    throw;
  }
}

}  // namespace Pellam::ByteStreams

#pragma GCC visibility pop
