#include <pellam/ByteString/Reading.hpp>

namespace Pellam::ByteStreams {

namespace detail {
void giveBack(std::vector<ByteString>& pieces, const Internal::ChunkCursor& cursor) {
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (!it->empty()) cursor.unRead(std::move(*it));
  }
  pieces.clear();
}

ByteString joinPieces(std::vector<ByteString>& pieces, ByteString last) {
  if (pieces.empty()) return last;
  pieces.push_back(std::move(last));
  return ByteString::concat(pieces);
}
}  // namespace detail

ByteString readExactly(std::int64_t n, const InputStream<ByteString>& in) {
  if (n == 0) return ByteString();
  std::vector<ByteString> pieces;
  std::int64_t wanted = n;
  Internal::ChunkCursor cursor(in);
  cursor.hold();  // on a shared stream the n bytes are taken in one step
  for (;;) {
    const ByteString* chunk = nullptr;
    try {
      chunk = cursor.peek();
    } catch (...) {
      detail::giveBack(pieces, cursor);
      throw;
    }
    if (!chunk) throw ReadTooShortException(n);
    const std::int64_t size = chunk->size();
    if (size < wanted) {
      wanted -= size;
      if (size > 0) pieces.push_back(*chunk);
      cursor.consume(size);
      continue;
    }
    // A negative n takes nothing (an empty chunk is taken).
    ByteString prefix = cursor.take(wanted < 0 ? 0 : wanted);
    return detail::joinPieces(pieces, std::move(prefix));
  }
}

}  // namespace Pellam::ByteStreams
