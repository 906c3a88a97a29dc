#include <pellam/Text/TextStreams.hpp>

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Text/Text.hpp>
#include <pellam/Text/Utf8Error.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace Pellam::TextStreams {

namespace {

// What the error at the end of a piece that more input follows really is.
DecodeError cutByNextByte(DecodeError e) noexcept {
  if (e._error == Utf8Error::IncompleteSequence) e._error = Utf8Error::InterruptedSequence;
  return e;
}

// The strict decoder's step: the longest valid front of the piece, sharing
// the piece's storage; at an ill-formed subpart it consumes the subpart and
// throws, naming its offset in the stream.
struct StrictFront {
  using ConsumesFront = void;
  Text operator()(ByteString& pending, bool followed, std::int64_t& offset) const {
    DecodeError e{};
    try {
      Text t = Text::decodeUtf8(pending);  // the usual case: all of it is good
      offset += pending.size();
      pending = ByteString();
      return t;
    } catch (const Utf8DecodeException& bad) {
      e = bad.error();
    }
    if (e._offset > 0) {  // the good bytes before the error come first
      Text t = Text::decodeUtf8(pending.take(e._offset));
      pending = std::move(pending).drop(e._offset);
      offset += e._offset;
      return t;
    }
    if (followed) e = cutByNextByte(e);
    e._offset = offset;
    pending = std::move(pending).drop(e._length);
    offset += e._length;
    throw Utf8DecodeException(e);
  }
};

}  // namespace

InputStream<Text> decodeUtf8(InputStream<ByteString> in) {
  return detail::decode(StrictFront{}, std::move(in));
}

InputStream<Text> decodeUtf8With(OnDecodeError onError, InputStream<ByteString> in) {
  return detail::decode(
      [onError = std::move(onError)](const ByteString& b, bool followed, std::int64_t at) {
        return Text::decodeUtf8With(
            [&onError, followed, at](const DecodeError& e) {
              DecodeError inStream = followed ? cutByNextByte(e) : e;
              inStream._offset += at;
              return onError(inStream);
            },
            b);
      },
      std::move(in));
}

OutputStream<Text> encodeUtf8(OutputStream<ByteString> out) {
  struct Ends {
    bool closed = false;
    bool endFailed = false;
  };
  return OutputStream<Text>(
      [out = std::move(out), ends = std::make_shared<Ends>()](std::optional<Text> t) {
        if (ends->closed && !ends->endFailed) return;
        if (t && !ends->closed) {
          out._write(t->encodeUtf8());
          return;
        }
        ends->closed = ends->endFailed = true;
        out._write(std::nullopt);
        ends->endFailed = false;
      });
}

}  // namespace Pellam::TextStreams
