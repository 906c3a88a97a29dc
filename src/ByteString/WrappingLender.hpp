// WrappingLender: the lending of a wrapper of one byte stream that passes
// its chunks on as they are (countInput, the rate guard). A look is a look
// of a cursor on the wrapped stream; the wrapper sees every look begin
// (looked: it may throw, and then the chunk is taken, as by a read that
// throws) and every consume (consumed). A hold holds the wrapped stream
// through a cursor of its own, over which the looks go until the release,
// so a splitter over the wrapper of a shared locked stream takes each piece
// in one step too. One thread at a time, as the wrappers are.
#pragma once

#include <pellam/ByteString/ChunkCursor.hpp>
#include <pellam/ByteString/ChunkLender.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>
#include <optional>
#include <utility>

namespace Pellam::ByteStreams::detail {

class WrappingLender : public ChunkLender {
 public:
  const ByteString* peekChunk() final {
    Internal::ChunkCursor& c = cursor();
    const ByteString* chunk = nullptr;
    try {
      chunk = c.peek();
      if (chunk) looked(chunk->size());
    } catch (...) {
      if (c.looking()) c.consume(chunk->size());
      endLook();
      throw;
    }
    if (!chunk) endLook();
    return chunk;
  }
  void consumeChunk(std::int64_t n, ByteString* taken) final {
    Ending ending{*this};
    Internal::ChunkCursor& c = held_ ? *held_ : *look_;
    if (taken) {
      *taken = c.take(n);
    } else {
      c.consume(n);
    }
    consumed(n);
  }
  void leaveChunk() final {
    Ending ending{*this};
    (held_ ? *held_ : *look_).leave();
  }
  bool holdChunks(const InputStream<ByteString>*& /*lookAt*/) final {
    held_.emplace(in_);
    try {
      held_->hold();
    } catch (...) {
      held_.reset();
      throw;
    }
    return true;
  }
  void releaseChunks() noexcept final { held_.reset(); }

 protected:
  explicit WrappingLender(InputStream<ByteString> in) : in_(std::move(in)) {}
  ~WrappingLender() override = default;

  virtual void looked(std::int64_t /*size*/) {}
  virtual void consumed(std::int64_t /*n*/) {}

  // A push-back of the wrapper: into the wrapped stream, under the hold if
  // there is one.
  void pushBack(ByteString x) {
    if (held_) {
      held_->unRead(std::move(x));
    } else {
      in_._unRead(std::move(x));
    }
  }

  InputStream<ByteString> in_;

 private:
  struct Ending {
    WrappingLender& lender;
    ~Ending() { lender.endLook(); }
  };

  Internal::ChunkCursor& cursor() {
    if (held_) return *held_;
    look_.emplace(in_);
    return *look_;
  }
  void endLook() noexcept {
    if (!held_) look_.reset();
  }

  std::optional<Internal::ChunkCursor> look_;  // engaged during a look outside a hold
  std::optional<Internal::ChunkCursor> held_;  // engaged during a hold
};

}  // namespace Pellam::ByteStreams::detail
