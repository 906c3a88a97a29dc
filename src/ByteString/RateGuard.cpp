#include <pellam/ByteString/RateGuard.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace Pellam::ByteStreams {

namespace detail {

InputStream<ByteString> throwIfTooSlow(Internal::Function<double()> clock,
                                       Internal::Function<void()> action, double minRate,
                                       std::int64_t graceSeconds, InputStream<ByteString> in) {
  struct State {
    Internal::Function<double()> clock;
    Internal::Function<void()> action;
    double minRate;
    double grace;
    InputStream<ByteString> in;
    double start = 0;
    std::int64_t count = 0;
  };
  auto state = std::make_shared<State>(State{std::move(clock), std::move(action), minRate,
                                             static_cast<double>(graceSeconds), std::move(in)});
  state->action();
  state->start = state->clock();
  return InputStream<ByteString>(
      Pellam::detail::SharedTag{},
      [state]() -> std::optional<ByteString> {
        std::optional<ByteString> chunk = state->in._read();
        if (!chunk) return chunk;
        const double elapsed = state->clock() - state->start;
        const std::int64_t total = state->count + chunk->size();
        if (elapsed > state->grace + 1.0) {
          const double rate = static_cast<double>(total) / (elapsed - state->grace);
          if (rate < state->minRate) throw RateTooSlowException();
        }
        state->action();
        state->count = total;
        return chunk;
      },
      [state](ByteString chunk) {
        state->count -= chunk.size();
        state->in._unRead(std::move(chunk));
      });
}

}  // namespace detail

InputStream<ByteString> throwIfTooSlow(Internal::Function<void()> action, double minRate,
                                       std::int64_t graceSeconds, InputStream<ByteString> in) {
  auto monotonicSeconds = [] {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  return detail::throwIfTooSlow(monotonicSeconds, std::move(action), minRate, graceSeconds,
                                std::move(in));
}

}  // namespace Pellam::ByteStreams
