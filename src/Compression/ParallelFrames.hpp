// Decoding and encoding of formats whose frames are independent, one frame
// per job on worker threads, output in order.
//
// The decoder finds frames without decoding them (a format's FrameFormat
// reads headers and block sizes), decodes each on a worker and hands out
// the results in order. A worker joins a frame that came in pieces and
// decodes it into blocks of a pool that are used again once the consumer
// lets go of the output (src/Codec/Parallel/BlockPool.hpp), so the thread that hands
// the output on copies and faults in nothing. At the first frame where anything is off (a frame
// it cannot size, one that fails on its worker, one too large for a job,
// bytes left incomplete at the end) it hands that frame and everything
// after it to the format's one-thread decoder, so bytes and errors are
// always one thread's. That decoder is first shown a frame of no output
// when frames came before, so it stands as after a complete frame.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "Codec.hpp"

namespace Pellam::Compression::detail {

// The input gathered and not yet taken, as pieces; read without joining them.
class Gathered {
 public:
  explicit Gathered(const std::deque<ByteString>& pieces);
  std::int64_t size() const noexcept { return size_; }
  // Copies [at, at + n) to out; false if the pieces end before.
  bool copy(std::int64_t at, unsigned char* out, std::int64_t n) const;

 private:
  const std::deque<ByteString>& pieces_;
  std::vector<std::int64_t> starts_;  // where each piece begins
  std::int64_t size_ = 0;
};

// The little-endian 32-bit word at b.
inline std::uint32_t le32(const unsigned char* b) noexcept {
  return b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// zstd and lz4 share their skippable frames: a magic of 0x184D2A50 to
// 0x184D2A5F, a 32-bit content size, then that many bytes.
inline bool isSkippableMagic(std::uint32_t magic) noexcept {
  return (magic & 0xFFFFFFF0u) == 0x184D2A50u;
}

// The whole size of the skippable frame that `bytes` begin with (their first
// four bytes are its magic): > 0 once it is whole in them, 0 before.
std::int64_t skippableFrameSize(const Gathered& bytes);

class FrameFormat {
 public:
  virtual ~FrameFormat() = default;
  // The size of the frame at the start of `bytes`: > 0 for a frame whole in
  // them, 0 when more bytes are needed to tell, -1 when the frame is off.
  virtual std::int64_t frameSize(const Gathered& bytes) const = 0;
  // Whether the frame beginning with these 4 bytes yields no output (a
  // skippable frame): it is not given to a worker.
  virtual bool skippable(const unsigned char* magic) const = 0;
  // The most output one whole frame can give (decodeFrame is handed that
  // much room). Throws on anything it finds off (a frame its reader sizes
  // otherwise included). Safe to call on several threads at once.
  virtual std::int64_t outputBound(std::string_view frame) const = 0;
  // Decodes one whole frame into [out, out + room), room being its
  // outputBound; returns the bytes written. Throws on any fault. Safe to
  // call on several threads at once.
  virtual std::int64_t decodeFrame(std::string_view frame, char* out, std::int64_t room) const = 0;
  virtual std::unique_ptr<Decoder> serialDecoder() const = 0;
  // A frame that yields no output.
  virtual ByteString emptyFrame() const = 0;
};

std::unique_ptr<Decoder> makeParallelFrameDecoder(std::unique_ptr<FrameFormat> format, int threads);

// Compresses `size` bytes into one whole frame; safe on several threads.
using FrameCompressor = std::function<ByteString(const char* data, std::int64_t size)>;

// An encoder that cuts its input into frames of `frameSize` bytes (a flush
// or the end cuts one short) and compresses each on a worker. An input that
// is empty at the end is one empty frame.
std::unique_ptr<Encoder> makeParallelFrameEncoder(FrameCompressor compress, std::int64_t frameSize,
                                                  int threads);

}  // namespace Pellam::Compression::detail

namespace Pellam::Compression::detail {

// zstd and lz4 on threads (ZstdFrames.cpp, Lz4Frames.cpp).
std::unique_ptr<Decoder> makeParallelZstdDecoder(int threads);
std::unique_ptr<Decoder> makeParallelLz4Decoder(int threads);
// Independent frames of `frameSize` input bytes each, content checksum on.
std::unique_ptr<Encoder> makeZstdFramesEncoder(int level, int threads, std::int64_t frameSize);
std::unique_ptr<Encoder> makeLz4FramesEncoder(int level, int threads);

}  // namespace Pellam::Compression::detail
