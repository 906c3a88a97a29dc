// The decompressor: a push-back stack, a sticky end-of-stream flag and a
// three-state machine around one inflater.
//
//   Input   next, read a chunk from upstream            (initial)
//   Popper  the inflater was fed a chunk and may still have output for it
//   Done    upstream has ended and the last output has been handed out
//
// A read returns at most one chunk, the one a single pop (or taking the
// pending output) produced; it reads upstream until some chunk yields
// output, an empty chunk arrives (flush: hand out what is pending, even
// nothing) or upstream ends. Upstream is never read again after its end.
// At the end the inflater checks that the compressed data was complete; if
// not, every later read throws, so a truncated input never looks like a
// normal end of stream.
#include <pellam/Zlib/Compression.hpp>
#include <pellam/Internal/Primitives.hpp>

#include "IsalInflater.hpp"
#include "ZlibStream.hpp"

#include <vector>

namespace Pellam::Zlib {

namespace {

template <class Inflater>
class Decompressor {
 public:
  Decompressor(int windowBits, InputStream<ByteString> in)
      : inflater_(windowBits), in_(std::move(in)) {}

  std::optional<ByteString> read() {
    if (!pushedBack_.empty()) {
      ByteString c = std::move(pushedBack_.back());
      pushedBack_.pop_back();
      return c;
    }
    if (ended_) return std::nullopt;
    switch (state_) {
      case State::Input:
        return refill();
      case State::Popper:
        if (std::optional<ByteString> c = inflater_.pop()) return c;
        return refill();
      case State::Done:
        return end();
    }
    return std::nullopt;
  }

  void unRead(ByteString c) { pushedBack_.push_back(std::move(c)); }

 private:
  enum class State { Input, Popper, Done };

  std::optional<ByteString> refill() {
    for (;;) {
      state_ = State::Input;
      std::optional<ByteString> c = in_._read();
      if (!c) {
        state_ = State::Done;
        ByteString pending = inflater_.takePending();
        if (!pending.empty()) return pending;
        return end();
      }
      if (c->empty()) return inflater_.takePending();
      inflater_.feed(std::move(*c));
      state_ = State::Popper;
      if (std::optional<ByteString> out = inflater_.pop()) return out;
    }
  }

  std::optional<ByteString> end() {
    inflater_.finish();  // throws for a truncated input, at every read
    ended_ = true;
    return std::nullopt;
  }

  Inflater inflater_;
  InputStream<ByteString> in_;
  std::vector<ByteString> pushedBack_;  // back() is read first
  bool ended_ = false;
  State state_ = State::Input;
};

template <class Inflater>
InputStream<ByteString> decompressorOver(int windowBits, InputStream<ByteString> in) {
  // Made by makeInputStream, whose push-back list and sticky end sit in
  // front of the decompressor's own (then never used), so that the stream
  // lends its chunks to a ChunkCursor.
  auto state = std::make_shared<Decompressor<Inflater>>(windowBits, std::move(in));
  return Internal::makeInputStream<ByteString>([state] { return state->read(); });
}

// The inflater is the seam: both backends have the same members.
InputStream<ByteString> decompressorOver(int windowBits, InputStream<ByteString> in,
                                         InflateBackend backend) {
#if PELLAM_HAVE_ISAL
  if (backend == InflateBackend::isal) {
    return decompressorOver<detail::IsalInflater>(windowBits, std::move(in));
  }
#endif
  (void)backend;
  return decompressorOver<detail::Inflater>(windowBits, std::move(in));
}

constexpr InflateBackend kDefaultBackend =
    PELLAM_HAVE_ISAL ? InflateBackend::isal : InflateBackend::zlib;

}  // namespace

bool inflateBackendAvailable(InflateBackend backend) noexcept {
  return backend == InflateBackend::zlib || PELLAM_HAVE_ISAL;
}

InputStream<ByteString> decompress(InputStream<ByteString> in) {
  return decompressorOver(compressBits, std::move(in), kDefaultBackend);
}

InputStream<ByteString> gunzip(InputStream<ByteString> in) {
  return decompressorOver(gzipBits, std::move(in), kDefaultBackend);
}

InputStream<ByteString> decompress(InputStream<ByteString> in, InflateBackend backend) {
  return decompressorOver(compressBits, std::move(in), backend);
}

InputStream<ByteString> gunzip(InputStream<ByteString> in, InflateBackend backend) {
  return decompressorOver(gzipBits, std::move(in), backend);
}

}  // namespace Pellam::Zlib
