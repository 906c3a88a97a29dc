#include <pellam/ByteString/Reading.hpp>

namespace Pellam::ByteStreams {

namespace detail {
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
  for (;;) {
    std::optional<ByteString> chunk;
    try {
      chunk = in._read();
    } catch (...) {
      detail::giveBack(pieces, in);
      throw;
    }
    if (!chunk) throw ReadTooShortException(n);
    if (chunk->size() < wanted) {
      wanted -= chunk->size();
      if (!chunk->empty()) pieces.push_back(std::move(*chunk));
      continue;
    }
    ByteString prefix = chunk->take(wanted);
    ByteString rest = std::move(*chunk).drop(wanted);
    if (!rest.empty()) in._unRead(std::move(rest));
    return detail::joinPieces(pieces, std::move(prefix));
  }
}

}  // namespace Pellam::ByteStreams
