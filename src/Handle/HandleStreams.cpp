#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/Internal/Primitives.hpp>

#include "../Support/NeverDestroyed.hpp"

#include <optional>

namespace Pellam::HandleStreams {

InputStream<ByteString> handleToInputStream(Handle h) {
  return Internal::makeInputStream<ByteString>(
      [h = std::move(h)]() mutable -> std::optional<ByteString> {
        ByteString chunk = h.readSome(handleChunkSize);
        if (chunk.empty()) return std::nullopt;
        return chunk;
      });
}

OutputStream<ByteString> handleToOutputStream(Handle h) {
  return Internal::makeOutputStream<ByteString>(
      [h = std::move(h)](std::optional<ByteString> chunk) mutable {
        if (chunk && !chunk->empty()) {
          h.write(*chunk);
        } else {
          h.flush();  // an empty chunk, or the end of stream
        }
      });
}

// The singletons are never destroyed, so that they stay usable from static
// destructors and other threads until the process ends.

InputStream<ByteString> stdIn() {
  static const Pellam::detail::NeverDestroyed<InputStream<ByteString>> s(
      Internal::lockingInputStream(handleToInputStream(Handle::standardInput())));
  return *s;
}

OutputStream<ByteString> stdOut() {
  static const Pellam::detail::NeverDestroyed<OutputStream<ByteString>> s(
      Internal::lockingOutputStream(handleToOutputStream(Handle::standardOutput())));
  return *s;
}

OutputStream<ByteString> stdErr() {
  static const Pellam::detail::NeverDestroyed<OutputStream<ByteString>> s(
      Internal::lockingOutputStream(handleToOutputStream(Handle::standardError())));
  return *s;
}

}  // namespace Pellam::HandleStreams
