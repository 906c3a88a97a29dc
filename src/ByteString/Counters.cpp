#include <pellam/ByteString/Counters.hpp>

#include <atomic>
#include <memory>
#include <optional>

namespace Pellam::ByteStreams {

std::pair<InputStream<ByteString>, Internal::Function<std::int64_t()>> countInput(
    InputStream<ByteString> in) {
  struct State {
    InputStream<ByteString> in;
    std::int64_t count = 0;
  };
  auto state = std::make_shared<State>(State{std::move(in)});
  InputStream<ByteString> counted(
      Pellam::detail::SharedTag{},
      [state]() -> std::optional<ByteString> {
        std::optional<ByteString> chunk = state->in._read();
        if (chunk) state->count += chunk->size();
        return chunk;
      },
      [state](ByteString chunk) {
        state->count -= chunk.size();
        state->in._unRead(std::move(chunk));
      });
  return {std::move(counted), [state] { return state->count; }};
}

std::pair<OutputStream<ByteString>, Internal::Function<std::int64_t()>> countOutput(
    OutputStream<ByteString> out) {
  // A fold of the chunk lengths over the written stream: the accumulator is
  // an atomic cell so that the fetch may run in another thread.
  struct State {
    OutputStream<ByteString> out;
    std::atomic<std::int64_t> count{0};
    bool closed = false;
    explicit State(OutputStream<ByteString> o) : out(std::move(o)) {}
  };
  auto state = std::make_shared<State>(std::move(out));
  OutputStream<ByteString> counted(Pellam::detail::SharedTag{},
                                   [state](std::optional<ByteString> v) {
                                     if (state->closed) return;
                                     if (!v) {
                                       state->closed = true;
                                       state->out._write(std::nullopt);
                                       return;
                                     }
                                     state->count.fetch_add(v->size(), std::memory_order_relaxed);
                                     state->out._write(std::move(v));
                                   });
  return {std::move(counted), [state] { return state->count.exchange(0); }};
}

}  // namespace Pellam::ByteStreams
