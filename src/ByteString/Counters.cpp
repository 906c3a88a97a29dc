#include <pellam/ByteString/Counters.hpp>
#include <pellam/Internal/Primitives.hpp>

#include "WrappingLender.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace Pellam::ByteStreams {

namespace {

// The counted stream lends the chunks of the wrapped one (WrappingLender):
// what a look consumes is counted.
class CountedInput final : public detail::WrappingLender {
 public:
  explicit CountedInput(InputStream<ByteString> s) : WrappingLender(std::move(s)) {}

  std::optional<ByteString> read() {
    std::optional<ByteString> chunk = in_._read();
    if (chunk) count_ += chunk->size();
    return chunk;
  }
  void unRead(ByteString chunk) {
    count_ -= chunk.size();
    pushBack(std::move(chunk));
  }

  std::int64_t count() const noexcept { return count_; }

 private:
  void consumed(std::int64_t n) override { count_ += n; }

  std::int64_t count_ = 0;
};

}  // namespace

std::pair<InputStream<ByteString>, Internal::Function<std::int64_t()>> countInput(
    InputStream<ByteString> in) {
  auto state = std::make_shared<CountedInput>(std::move(in));
  InputStream<ByteString> counted = Internal::streamOver<ByteString>(state);
  return {std::move(counted), [state] { return state->count(); }};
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
