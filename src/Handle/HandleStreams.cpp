#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/Internal/Primitives.hpp>

#include "../Support/NeverDestroyed.hpp"

#include <memory>
#include <optional>

namespace Pellam::HandleStreams {

InputStream<ByteString> handleToInputStream(Handle h) {
  return Internal::makeInputStream<ByteString>([h = std::move(h)]() mutable -> std::optional<ByteString> {
    ByteString chunk = h.readSome(handleChunkSize);
    if (chunk.empty()) return std::nullopt;
    return chunk;
  });
}

// The end counts as written only once its flush has succeeded: a writer
// whose end threw writes the end again, and that flush sends what the
// failure left pending in the handle.
OutputStream<ByteString> handleToOutputStream(Handle h) {
  struct State {
    Handle handle;
    bool ended = false;
  };
  auto state = std::make_shared<State>(State{std::move(h)});
  return OutputStream<ByteString>([state](std::optional<ByteString> chunk) {
    if (state->ended) return;
    if (chunk && !chunk->empty()) {
      state->handle.write(*chunk);
      return;
    }
    state->handle.flush();  // an empty chunk, or the end of stream
    if (!chunk) state->ended = true;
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
