// UTF-8 text streams: byte streams decoded into Text, and Text written out as
// UTF-8 bytes.
//
// A chunk of bytes may end inside a multi-byte character. The decoder looks
// only at the end of each chunk, keeps back the bytes of a character that has
// not arrived whole, and puts them in front of the next chunk; everything
// before them is decoded at once, sharing the chunk's storage when it is valid.
// So every Text read is made of whole characters (except the last one, at the
// end of input, which holds whatever was left), and every input byte is
// decoded exactly once, in order. Joining kept-back bytes with the next chunk
// is the only copy.
//
// decodeUtf8 reads every good byte before an ill-formed subpart, then throws
// Utf8DecodeException from the read that meets the subpart (its offset is
// counted from the start of the stream; the read has consumed the subpart,
// and the next read goes on after it). decodeUtf8With hands each ill-formed
// subpart to the caller's handler, with its offset in the stream too.
// Streams are for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Text/Text.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Pellam::TextStreams {

namespace detail {

enum class ByteClass { Regular, Continuation, Start };

// Regular 00..7F, Continuation 80..BF, Start n for C0..DF (1), E0..EF (2),
// F0..FF (3). Bytes that never occur in UTF-8 are classed by these ranges
// too; rejecting them is the decoder's job.
inline ByteClass classify(std::uint8_t b, int& announced) noexcept {
  if (b < 0x80) return ByteClass::Regular;
  if (b < 0xC0) return ByteClass::Continuation;
  announced = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  return ByteClass::Start;
}

// Where b may be cut so that the front holds only whole characters.
struct Boundary {
  enum Kind { LastCodeIsComplete, Split, NoCodesAreComplete } _kind;
  ByteString _now;   // LastCodeIsComplete: all of b; Split: the bytes before the cut
  ByteString _wait;  // Split: the bytes from the cut on (never empty); NoCodes: all of b
};

inline Boundary analyseBoundary(const ByteString& b) {
  const std::int64_t len = b.size();
  if (len == 0) return {Boundary::LastCodeIsComplete, b, {}};
  int n = 0;
  switch (classify(b[len - 1], n)) {
    case ByteClass::Regular:
      return {Boundary::LastCodeIsComplete, b, {}};
    case ByteClass::Start:
      return {Boundary::Split, b.take(len - 1), b.drop(len - 1)};
    case ByteClass::Continuation:
      break;
  }
  std::int64_t idx = len - 2;
  while (idx >= 0 && classify(b[idx], n) == ByteClass::Continuation) --idx;
  if (idx < 0) return {Boundary::NoCodesAreComplete, {}, b};
  if (classify(b[idx], n) == ByteClass::Regular) return {Boundary::LastCodeIsComplete, b, {}};
  if (idx + n == len - 1) return {Boundary::LastCodeIsComplete, b, {}};
  return {Boundary::Split, b.take(idx), b.drop(idx)};
}

// The decoder under both decodeUtf8 and decodeUtf8With: `decodePiece(b,
// followed, at)` is given every piece to decode, whole characters only
// except at the end, with the offset of its first byte in the stream.
// `followed` is true for a piece cut before a start byte that was kept back:
// a sequence that is short at the end of such a piece was cut by that byte,
// not by the end of the input, and must be reported as interrupted, as it
// would be if the input had come in one chunk. A decodePiece that takes
// fewer arguments is told less.
//
// A decoder with a member type ConsumesFront decodes as much of the front of
// the piece as it likes per read instead: it is called as
// decodePiece(pending, followed, offset) and moves `pending` and `offset` on
// past what it consumed (the rest comes to it again on the next read).
template <class F>
InputStream<Text> decode(F decodePiece, InputStream<ByteString> in) {
  struct State {
    F decodePieceFn;
    InputStream<ByteString> in;
    std::optional<ByteString> carry;
    ByteString pending;            // the piece being decoded, from `offset` on
    bool pendingFollowed = false;  // whether a kept-back start byte follows it
    std::int64_t offset = 0;       // offset in the stream of pending's first byte

    Text decodePending() {
      if constexpr (requires { typename F::ConsumesFront; }) {
        return decodePieceFn(pending, pendingFollowed, offset);
      } else {
        const ByteString b = std::move(pending);
        pending = ByteString();
        const std::int64_t at = offset;
        offset += b.size();
        if constexpr (std::is_invocable_v<F&, const ByteString&, bool, std::int64_t>) {
          return decodePieceFn(b, pendingFollowed, at);
        } else if constexpr (std::is_invocable_v<F&, const ByteString&, bool>) {
          return decodePieceFn(b, pendingFollowed);
        } else {
          return decodePieceFn(b);
        }
      }
    }

    std::optional<Text> produce() {
      if (!pending.empty()) return decodePending();
      while (true) {
        std::optional<ByteString> chunk = in._read();
        if (!chunk) {
          if (!carry) return std::nullopt;
          pending = std::move(*carry);
          carry.reset();
          pendingFollowed = false;
          return decodePending();
        }
        ByteString b = carry ? ByteString::append(*carry, *chunk) : std::move(*chunk);
        carry.reset();
        Boundary cut = analyseBoundary(b);
        switch (cut._kind) {
          case Boundary::LastCodeIsComplete:
            pending = std::move(cut._now);
            pendingFollowed = false;
            return decodePending();
          case Boundary::Split:
            // Keep the tail before decoding, so a decoding failure loses only
            // the bytes it was about.
            carry = std::move(cut._wait);
            if (!cut._now.empty()) {
              pending = std::move(cut._now);
              pendingFollowed = true;
              return decodePending();
            }
            break;
          case Boundary::NoCodesAreComplete:
            carry = std::move(cut._wait);
            break;
        }
      }
    }
  };
  auto state =
      std::make_shared<State>(State{std::move(decodePiece), std::move(in), {}, {}, false, 0});
  return Internal::makeInputStream<Text>([state] { return state->produce(); });
}

}  // namespace detail

// Decodes strictly. Every good byte before an ill-formed subpart is read
// before it: the read that meets the subpart throws Utf8DecodeException,
// whose offset counts bytes from the start of the stream; that read has
// consumed the subpart (one to three bytes), and the next read goes on after
// it.
InputStream<Text> decodeUtf8(InputStream<ByteString> in);

// Decodes each piece leniently, consulting `onError` for each ill-formed
// subpart (strictDecode, lenientDecode, ignoreDecode, or your own); the
// error's offset counts bytes from the start of the stream. A handler that
// throws loses the piece it was decoding (the text since the previous read).
InputStream<Text> decodeUtf8With(OnDecodeError onError, InputStream<ByteString> in);

// Writes each text as one chunk of UTF-8 (its own bytes, not a copy); passes
// end of stream on once and ignores every write after it. A write that
// throws has taken its text (the chunk out threw on is not offered again);
// while out's write of end of stream throws, each later write offers it
// again, so that a stream below that took it can complete it.
OutputStream<Text> encodeUtf8(OutputStream<ByteString> out);

}  // namespace Pellam::TextStreams

#pragma GCC visibility pop
