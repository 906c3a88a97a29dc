// The decompressor stream, the same for every format: a three-state machine
// around one decoder, made a stream by makeInputStream, whose push-back list
// and sticky end of stream sit in front of it (so the stream lends its
// chunks to a ChunkCursor, and the machine is never run after its end).
//
//   Input   next, read a chunk from upstream            (initial)
//   Popper  the decoder was fed a chunk and may still have output for it
//   Drain   upstream has ended; a decoder whose work runs ahead of its
//           output (drainsAfterEnd) hands out the rest by pop
//   Done    upstream has ended and the last output has been handed out
//
// A read returns at most one chunk, the one a single pop (or taking the
// pending output) produced; it reads upstream until some chunk yields
// output, an empty chunk arrives (flush: hand out what is pending, even
// nothing) or upstream ends. Upstream is never read again after its end.
// At the end the decoder checks that the compressed data was complete; if
// not, every later read throws, so a truncated input never looks like a
// normal end of stream.
//
// When upstream throws, nothing is lost: the state is still Input and the
// decoder holds everything fed so far, so the next read carries on.
#include <pellam/Internal/Primitives.hpp>

#include "Codec.hpp"

namespace Pellam::Codec::detail {

namespace {

class DecoderState {
 public:
  DecoderState(std::unique_ptr<Decoder> decoder, InputStream<ByteString> in)
      : decoder_(std::move(decoder)), in_(std::move(in)) {}

  std::optional<ByteString> read() {
    switch (state_) {
      case State::Input:
        return refill();
      case State::Popper:
        if (std::optional<ByteString> c = decoder_->pop()) return c;
        return refill();
      case State::Drain:
        if (std::optional<ByteString> c = decoder_->pop()) return c;
        return last();
      case State::Done:
        return end();
    }
    return std::nullopt;
  }

 private:
  enum class State { Input, Popper, Drain, Done };

  std::optional<ByteString> refill() {
    for (;;) {
      state_ = State::Input;
      std::optional<ByteString> c = in_._read();
      if (!c) {
        decoder_->endInput();
        if (decoder_->drainsAfterEnd()) {
          state_ = State::Drain;
          return read();
        }
        return last();
      }
      if (c->empty()) return decoder_->takePending();
      decoder_->feed(std::move(*c));
      state_ = State::Popper;
      if (std::optional<ByteString> out = decoder_->pop()) return out;
    }
  }

  std::optional<ByteString> last() {
    state_ = State::Done;
    ByteString pending = decoder_->takePending();
    if (!pending.empty()) return pending;
    return end();
  }

  std::optional<ByteString> end() {
    decoder_->finish();  // throws for a truncated input, at every read
    return std::nullopt;
  }

  std::unique_ptr<Decoder> decoder_;
  InputStream<ByteString> in_;
  State state_ = State::Input;
};

}  // namespace

InputStream<ByteString> decoderStream(std::unique_ptr<Decoder> decoder,
                                      InputStream<ByteString> in) {
  auto state = std::make_shared<DecoderState>(std::move(decoder), std::move(in));
  return Internal::makeInputStream<ByteString>([state] { return state->read(); });
}

}  // namespace Pellam::Codec::detail
