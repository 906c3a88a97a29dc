// The thin layer between the compression streams and zlib: a DeflateStep or
// an Inflater owns one z_stream (released when it is destroyed, however the
// stream ended); the Inflater also owns the output buffer being filled.
// Every chunk handed out is a ByteString of its own, never a view of memory
// the layer writes again.
//
// Input is read in place: the deflater consumes a chunk completely within
// the call; the inflater keeps the chunk it was fed until it has consumed it.
// The Inflater is one inflate backend of decompress and gunzip (see
// InflaterBackend.hpp); any class with its four public members can be one.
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
#include <pellam/Zlib/ZlibException.hpp>
#include <string>

#include "../Compression/Codec.hpp"

namespace Pellam::Zlib::detail {

using Compression::detail::EncodeMode;
using Compression::detail::OutputBuffer;

// zlib's deflate as an encoding step: Run is Z_NO_FLUSH, Flush Z_SYNC_FLUSH,
// Finish Z_FINISH. The shared encoder keeps the sink-failure rule.
class DeflateStep final : public Compression::detail::EncodeStep {
 public:
  // level 0..9, window bits compressBits or gzipBits.
  DeflateStep(int level, int windowBits);
  ~DeflateStep() override;
  DeflateStep(const DeflateStep&) = delete;
  DeflateStep& operator=(const DeflateStep&) = delete;

  bool encode(const char*& in, const char* inEnd, char*& out, char* outEnd,
              EncodeMode mode) override;

 private:
  z_stream z_{};
};

// Decoding state machine, per input chunk:
//   feed(c)   makes c the pending input;
//   pop()     runs inflate and hands out the next output chunk, or nothing
//             once the pending input yields no more output for now;
//   takePending() hands out what has been decoded but not handed out;
//   finish()  at the end of the input: throws Truncated if a stream was
//             begun and not completed.
// In gzip mode a complete member may be followed by further members, which
// are decoded in turn; in zlib mode extra input throws TrailingData. After a
// gzip member, the bytes that follow are judged by their first two, as gzip
// does: bytes that do not begin with the gzip magic (1F 8B) are
// TrailingData (also when the input ends before two of them); bytes that do
// are a member, and a broken or cut one is CorruptData or Truncated.
class Inflater {
 public:
  explicit Inflater(int windowBits);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  void feed(ByteString in);
  std::optional<ByteString> pop();
  ByteString takePending();
  void finish();

 private:
  bool gzip() const noexcept { return windowBits_ > 15; }
  [[noreturn]] void fail(int code);
  [[noreturn]] void raise(ZlibException::Kind kind, const std::string& message) const;
  void watchHeader();
  void noteMagic();
  bool memberFollows() const noexcept { return nextMagic_ == "\x1f\x8b"; }

  z_stream z_{};
  int windowBits_;
  ByteString input_;  // kept alive while zlib reads from it
  OutputBuffer out_;
  bool streamEnded_ = false;   // the current stream (or member) is complete
  bool begun_ = false;         // some byte of the current stream has been consumed
  bool moreOutput_ = false;    // the last inflate filled the buffer; zlib may hold more
  std::int64_t members_ = 0;   // streams (gzip members) completed
  std::optional<int> failed_;  // zlib's error, raised again by every later pop and finish
  gz_header header_{};         // gzip mode: header_.done tells when a header is read
  std::string nextMagic_;      // after a member: the first bytes (up to two) that follow it
  bool magicWanted_ = false;   // nextMagic_ still lacks bytes
};

}  // namespace Pellam::Zlib::detail
