#include <pellam/ByteString/RateGuard.hpp>
#include <pellam/Internal/Primitives.hpp>

#include "WrappingLender.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace Pellam::ByteStreams {

namespace detail {

namespace {

// The guard lends the chunks of the wrapped stream (WrappingLender): a look
// is tested as a read is, and what it consumes is counted.
class RateGuard final : public WrappingLender {
 public:
  RateGuard(Internal::Function<double()> clock, Internal::Function<void()> action, double minRate,
            double grace, InputStream<ByteString> in)
      : WrappingLender(std::move(in)),
        clock_(std::move(clock)),
        action_(std::move(action)),
        minRate_(minRate),
        grace_(grace) {
    action_();
    start_ = clock_();
  }

  std::optional<ByteString> read() {
    std::optional<ByteString> chunk = in_._read();
    if (!chunk) return chunk;
    looked(chunk->size());
    count_ += chunk->size();
    return chunk;
  }
  void unRead(ByteString chunk) {
    count_ -= chunk.size();
    pushBack(std::move(chunk));
  }

 private:
  // Throws if the rate with `size` more bytes is too low; else runs the action.
  void looked(std::int64_t size) override {
    const double elapsed = clock_() - start_;
    const std::int64_t total = count_ + size;
    if (elapsed > grace_ + 1.0) {
      const double rate = static_cast<double>(total) / (elapsed - grace_);
      if (rate < minRate_) throw RateTooSlowException();
    }
    action_();
  }
  void consumed(std::int64_t n) override { count_ += n; }

  Internal::Function<double()> clock_;
  Internal::Function<void()> action_;
  double minRate_;
  double grace_;
  double start_ = 0;
  std::int64_t count_ = 0;
};

}  // namespace

InputStream<ByteString> throwIfTooSlow(Internal::Function<double()> clock,
                                       Internal::Function<void()> action, double minRate,
                                       std::int64_t graceSeconds, InputStream<ByteString> in) {
  return Internal::streamOver<ByteString>(
      std::make_shared<RateGuard>(std::move(clock), std::move(action), minRate,
                                  static_cast<double>(graceSeconds), std::move(in)));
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
