// The thin layer between the codec shape (../Codec/Codec.hpp) and zlib: a
// DeflateStep or an InflateStep owns one z_stream (released when it is
// destroyed, however the stream ended). The shared drivers own the buffers
// and the rules of the stream. InflateStep is one inflate backend of
// decompress and gunzip (see InflaterBackend.hpp).
//
// zlib's problems surface as ZlibException. This header is private to the
// library (zlib.h stays out of the public headers).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Zlib/Compression.hpp>
#include <pellam/Zlib/ZlibException.hpp>
#include <string>

#include "../Codec/Codec.hpp"

namespace Pellam::Zlib::detail {

using Codec::detail::EncodeMode;
using Codec::detail::OutputBuffer;

// One zlib deflate stream: set up at `level` (0..9) with `windowBits`
// (compressBits, gzipBits, or negative for raw deflate data) and released
// when destroyed. check turns what deflate returned into ZlibException
// where it is a failure, as the setup does with its own.
class DeflateStream {
 public:
  DeflateStream(int level, int windowBits);
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  z_stream& z() noexcept { return z_; }
  void check(int rc) const;

 private:
  z_stream z_{};
};

// zlib's deflate as an encoding step: Run is Z_NO_FLUSH, Flush Z_SYNC_FLUSH,
// Finish Z_FINISH. The shared encoder keeps the sink-failure rule.
class DeflateStep final : public Codec::detail::EncodeStep {
 public:
  // level 0..9, window bits compressBits or gzipBits.
  DeflateStep(int level, int windowBits) : deflate_(level, windowBits) {}

  bool encode(const char*& in, const char* inEnd, char*& out, char* outEnd,
              EncodeMode mode) override;

 private:
  DeflateStream deflate_;
};

// The words of both inflate steps' errors, so that the two say the same
// (`format` "gzip" or "zlib").
inline std::string corruptWords(const std::string& format, const std::string& why) {
  return format + " data is corrupt: " + why;
}
inline std::string truncatedWords(const std::string& format) {
  return format + " data is truncated: the input ended inside the compressed stream";
}
inline std::string dictionaryWords(const std::string& format) {
  return format + " data needs a preset dictionary";
}
inline std::string laterHeaderWords(const std::string& why) {
  return "gzip data is corrupt: the header of a member after the first is bad (" + why + ")";
}
// Bytes after the data that begin nothing: after a zlib stream, anything;
// after a gzip member, what follows padding (GzipMemberEnd).
inline std::string trailingWords(bool gzip) {
  return gzip ? "gzip data is followed by bytes that are not a gzip member (incorrect header check)"
              : "zlib data is followed by trailing bytes after the end of the stream";
}

// What follows a gzip member, for both inflate steps: any byte may begin
// the next member (the step reads its header and judges a bad one by what
// it was). With GzipEnds::asGzip, zero bytes after a member are padding,
// skipped as they come; once they have begun, anything else is trailing.
class GzipMemberEnd {
 public:
  explicit GzipMemberEnd(GzipEnds ends) : ends_(ends) {}
  Codec::detail::Follows follows(std::string_view next);
  std::size_t paddingSize() const noexcept { return padding_; }
  // After one byte of what follows a member, the input ended: Truncated for
  // asGzip, TrailingData otherwise.
  Codec::detail::DecodeStep::Fault loneByte() const;
  // The bytes after the member are no member.
  static std::string notAMember(const std::string& why) {
    return "gzip data is followed by bytes that are not a gzip member (" + why + ")";
  }

 private:
  GzipEnds ends_;
  bool padded_ = false;      // zeros after the last member have been skipped
  std::size_t padding_ = 0;  // the zeros at the start of the bytes judged last
};

// zlib's inflate as a decoding step of the shared frame decoder, which
// feeds it, hands its output out and judges the end of the input. A frame
// is a zlib stream or a gzip member. In gzip mode a complete member may be
// followed by further members, which are decoded in turn; in zlib mode
// extra input is TrailingData. After a gzip member, the bytes that follow
// are judged by their first two, as gzip does: bytes that do not begin with
// the gzip magic (1F 8B) are TrailingData (also when the input ends before
// two of them); bytes that do are a member, and a broken or cut one is
// CorruptData or Truncated. Every problem is a ZlibException.
class InflateStep final : public Codec::detail::DecodeStep {
 public:
  explicit InflateStep(int windowBits, GzipEnds ends = GzipEnds::strict);
  ~InflateStep() override;
  InflateStep(const InflateStep&) = delete;
  InflateStep& operator=(const InflateStep&) = delete;

  bool decode(const char*& in, const char* inEnd, char*& out, char* outEnd) override;
  void reset() override;
  Codec::detail::Follows follows(std::string_view next) const override;
  std::size_t paddingSize() const override { return memberEnd_.paddingSize(); }
  Fault endedInsideFrame() override;
  Fault trailing() const override;
  CompressionFormat format() const override {
    return gzip() ? CompressionFormat::Gzip : CompressionFormat::Zlib;
  }

 private:
  bool gzip() const noexcept { return windowBits_ > 15; }
  [[noreturn]] void fail(int code) const;
  [[noreturn]] void raise(ZlibException::Kind kind, const std::string& message) const;
  void watchHeader();
  bool memberFollows() const noexcept { return nextMagic_ == "\x1f\x8b"; }

  z_stream z_{};
  int windowBits_;
  std::int64_t members_ = 0;  // streams (gzip members) completed
  gz_header header_{};        // gzip mode: header_.done tells when a header is read
  std::string nextMagic_;     // after a member: the first bytes (up to two) that follow it
  mutable GzipMemberEnd memberEnd_;
};

}  // namespace Pellam::Zlib::detail
