// The thin layer between the compression streams and zlib: a Deflater or an
// Inflater owns one z_stream (released when it is destroyed, however the
// stream ended) and the output buffer being filled. Every chunk handed out
// is a ByteString of its own, never a view of memory the layer writes again.
//
// Input is read in place: the deflater consumes a chunk completely within
// the call; the inflater keeps the chunk it was fed until it has consumed it.
//
// zlib's problems surface as ZlibException. This header is private to the
// library (zlib.h stays out of the public headers).
#pragma once

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Zlib/ZlibException.hpp>

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Pellam::Zlib::detail {

// Output chunks are filled up to this size. Large chunks keep the per-chunk
// cost (allocation, one stream write) small next to zlib's own work.
inline constexpr std::int64_t kOutputChunkSize = 64 * 1024;

// A fresh output buffer that becomes a ByteString once filled (or shrunk
// into exact-size storage when little of it was used, so that small chunks
// do not pin large blocks).
class OutputBuffer {
 public:
  void ensure();
  unsigned char* next() const noexcept { return begin_ + used_; }
  unsigned room() const noexcept { return static_cast<unsigned>(kOutputChunkSize - used_); }
  void advanceTo(const unsigned char* p) noexcept { used_ = p - begin_; }
  bool empty() const noexcept { return used_ == 0; }
  bool full() const noexcept { return storage_ && used_ == kOutputChunkSize; }
  ByteString take();

 private:
  std::shared_ptr<char[]> storage_;
  unsigned char* begin_ = nullptr;
  std::int64_t used_ = 0;
};

// When the sink throws, it has taken the chunk it was given (that chunk is
// never offered again), and the deflater keeps what the failure interrupted:
// the rest of the input being fed (a slice of the caller's chunk, so nothing
// dangles once the caller lets it go) and the flush or finish under way. The
// next call, or resume, first completes all of that, so the sink is offered
// every chunk of the same stream as without the failure, each once.
class Deflater {
 public:
  using Sink = std::function<void(ByteString)>;

  // level 0..9, window bits compressBits or gzipBits.
  Deflater(int level, int windowBits);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `in` (consumed completely before returning); full output
  // chunks go to `sink` as they are made, the partly filled one is kept.
  void feed(const ByteString& in, const Sink& sink);
  // Emits everything fed so far so that a reader can decode all of it.
  void flush(const Sink& sink);
  // Ends the compressed stream: all remaining output and the trailer.
  void finish(const Sink& sink);
  // Completes what a throwing sink interrupted (nothing if nothing was).
  void resume(const Sink& sink);
  bool interrupted() const noexcept { return interrupted_.has_value(); }

 private:
  void feedFrom(const ByteString& in, const Sink& sink);
  void runCompleting(int mode, const Sink& sink);
  void run(int mode, const Sink& sink);
  void deliver(ByteString chunk, const Sink& sink);

  z_stream z_{};
  OutputBuffer out_;
  std::optional<int> interrupted_;         // the mode of the run the sink interrupted
  ByteString unfed_;                       // Z_NO_FLUSH: the input not yet consumed
};

// Decoding state machine, per input chunk:
//   feed(c)   makes c the pending input;
//   pop()     runs inflate and hands out the next output chunk, or nothing
//             once the pending input yields no more output for now;
//   takePending() hands out what has been decoded but not handed out;
//   finish()  at the end of the input: throws Truncated if a stream was
//             begun and not completed.
// In gzip mode a complete member may be followed by further members, which
// are decoded in turn; in zlib mode, and after a gzip member when the bytes
// that follow are no gzip header, extra input throws.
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
  void watchHeader();

  z_stream z_{};
  int windowBits_;
  ByteString input_;          // kept alive while zlib reads from it
  OutputBuffer out_;
  bool streamEnded_ = false;  // the current stream (or member) is complete
  bool begun_ = false;        // some byte of the current stream has been consumed
  bool moreOutput_ = false;   // the last inflate filled the buffer; zlib may hold more
  std::int64_t members_ = 0;  // streams (gzip members) completed
  std::optional<int> failed_; // zlib's error, raised again by every later pop and finish
  gz_header header_{};        // gzip mode: header_.done tells when a header is read
};

}  // namespace Pellam::Zlib::detail
