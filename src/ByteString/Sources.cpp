#include <pellam/ByteString/Sources.hpp>

#include <pellam/Internal/Primitives.hpp>
#include <pellam/List/List.hpp>

#include <optional>
#include <utility>

namespace Pellam::ByteStreams {

InputStream<ByteString> fromByteString(ByteString bs) {
  return List::fromList<ByteString>({std::move(bs)});
}

InputStream<ByteString> fromLazyByteString(LazyByteString lbs) {
  // The iterator is made at the first read: making it forces the first chunk.
  struct Chunks {
    LazyByteString list;
    std::optional<LazyByteString::Iterator> at;
    std::optional<ByteString> operator()() {
      if (!at) {
        at = list.begin();
        list = LazyByteString();  // the iterator alone keeps what is still to come
      } else {
        ++*at;
      }
      if (*at == LazyByteString::Iterator()) return std::nullopt;
      return **at;
    }
  };
  return Internal::makeInputStream<ByteString>(Chunks{std::move(lbs), std::nullopt});
}

void writeLazyByteString(const LazyByteString& lbs, const OutputStream<ByteString>& out) {
  for (const ByteString& chunk : lbs) out._write(chunk);
}

}  // namespace Pellam::ByteStreams
