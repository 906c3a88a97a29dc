// The references the zstd, xz, bzip2 and lz4 decompression targets are
// checked against: each library's own decoder over the whole input at once
// (one call where the library has a one-shot form), output capped. What the
// targets compare is what a reference can say exactly: good input decodes
// to the same bytes; bad input fails on both sides, and neither side's
// output contradicts the other's (one is a prefix of the other).
#pragma once

#include <bzlib.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace PellamFuzz {

struct FrameOutcome {
  std::string output;   // what was decoded (all of it when good and not capped)
  bool good = false;    // the whole input is valid
  bool capped = false;  // the output would be longer than the cap: only its prefix is known
};

// libzstd's streaming decoder over the whole input in one buffer, frame by
// frame: the reading the zstd tool does. Its one-shot decoder disagrees with
// it on some malformed frames (an empty compressed block, a block larger than
// its window), and a streaming reader can only follow the streaming one. On
// top of it, what our decoder refuses on purpose: frames of the pre-1.0
// formats (another magic number) and a frame that holds more or fewer bytes
// than its header declares.
inline FrameOutcome referenceZstd(std::string_view in, std::size_t cap) {
  FrameOutcome r;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  std::string out(1 << 16, '\0');
  while (!in.empty()) {
    if (in.size() < 4) return r;
    const auto b = [&](int i) { return static_cast<unsigned char>(in[i]); };
    const bool current = b(0) == 0x28 && b(1) == 0xb5 && b(2) == 0x2f && b(3) == 0xfd;
    const bool skippable = (b(0) & 0xf0) == 0x50 && b(1) == 0x2a && b(2) == 0x4d && b(3) == 0x18;
    if (!current && !skippable) return r;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    unsigned long long produced = 0;
    for (;;) {
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      const std::size_t before = input.pos;
      const std::size_t rc = ZSTD_decompressStream(d.get(), &output, &input);
      if (ZSTD_isError(rc)) return r;
      if (rc != 0 && input.pos == before && output.pos == 0) return r;  // stuck: cut short
      r.output.append(out.data(), output.pos);
      produced += output.pos;
      if (r.output.size() > cap) {
        r.output.resize(cap);
        r.capped = true;
        return r;
      }
      if (rc == 0) break;                                                 // the frame ended
      if (input.pos == input.size && output.pos < output.size) return r;  // cut short
    }
    const unsigned long long declared = ZSTD_getFrameContentSize(in.data(), in.size());
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR &&
        declared != produced) {
      return r;
    }
    in.remove_prefix(input.pos);
  }
  r.good = true;
  return r;
}

// lzma_stream_buffer_decode with LZMA_CONCATENATED: streams and padding.
inline FrameOutcome referenceXz(std::string_view in, std::size_t cap) {
  FrameOutcome r;
  if (in.empty()) {
    r.good = true;
    return r;
  }
  r.output.resize(cap);
  std::uint64_t memlimit = UINT64_MAX;
  std::size_t inPos = 0, outPos = 0;
  const lzma_ret rc = lzma_stream_buffer_decode(
      &memlimit, LZMA_CONCATENATED, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()),
      &inPos, in.size(), reinterpret_cast<std::uint8_t*>(r.output.data()), &outPos, cap);
  r.output.resize(outPos);
  r.good = rc == LZMA_OK;
  r.capped = rc == LZMA_BUF_ERROR && outPos == cap;
  return r;
}

// libbz2 over the whole input, stream after stream (bzip2 -d's reading):
// after a stream, the rest must be empty or another stream.
inline FrameOutcome referenceBzip2(std::string_view in, std::size_t cap) {
  FrameOutcome r;
  r.output.resize(cap);
  std::size_t at = 0, outAt = 0;
  while (at < in.size()) {
    bz_stream s{};
    BZ2_bzDecompressInit(&s, 0, 0);
    s.next_in = const_cast<char*>(in.data() + at);
    s.avail_in = static_cast<unsigned>(in.size() - at);
    s.next_out = r.output.data() + outAt;
    s.avail_out = static_cast<unsigned>(cap - outAt);
    const int rc = BZ2_bzDecompress(&s);
    outAt = cap - s.avail_out;
    at = in.size() - s.avail_in;
    BZ2_bzDecompressEnd(&s);
    if (rc != BZ_STREAM_END) {
      r.capped = rc == BZ_OK && outAt == cap;
      r.output.resize(outAt);
      return r;
    }
  }
  r.output.resize(outAt);
  r.good = true;
  return r;
}

// LZ4F_decompress over the whole input, frame after frame.
// lz4's legacy frame (lz4 -l), which liblz4's frame API does not read:
// the magic, then blocks of a 4-byte size and one raw block each, up to the
// end of the input or a "size" too large for a block (the next frame's
// magic). Reads from `at`, just past the magic; false for a bad frame.
inline bool referenceLz4Legacy(std::string_view in, std::size_t& at, FrameOutcome& r,
                               std::size_t cap) {
  constexpr std::size_t kBlock = 8 << 20;
  std::string block(kBlock, '\0');
  while (at < in.size()) {
    if (in.size() - at < 4) return false;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
      size |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    }
    if (size > LZ4_COMPRESSBOUND(kBlock)) return true;  // the next frame begins
    at += 4;
    if (in.size() - at < size) return false;
    const int n = LZ4_decompress_safe(in.data() + at, block.data(), static_cast<int>(size),
                                      static_cast<int>(kBlock));
    if (n < 0) return false;
    at += size;
    const std::size_t room = cap - r.output.size();
    r.output.append(block.data(), std::min(room, static_cast<std::size_t>(n)));
    if (static_cast<std::size_t>(n) >= room) {
      r.capped = true;
      return true;
    }
  }
  return true;
}

// liblz4's frame decoder over the whole input, and the legacy reader above
// for frames that begin with the legacy magic.
inline FrameOutcome referenceLz4(std::string_view in, std::size_t cap) {
  FrameOutcome r;
  std::string out(cap, '\0');
  LZ4F_dctx* ctx = nullptr;
  LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION);
  std::size_t at = 0;
  std::size_t hint = 0;
  bool error = false;
  while (at < in.size() && !r.capped) {
    if (hint == 0 && in.substr(at, 4) == std::string_view("\x02\x21\x4c\x18", 4)) {
      at += 4;
      error = !referenceLz4Legacy(in, at, r, cap);
      if (error) break;
      continue;
    }
    std::size_t inSize = in.size() - at, outSize = cap - r.output.size();
    hint = LZ4F_decompress(ctx, out.data(), &outSize, in.data() + at, &inSize, nullptr);
    at += inSize;
    r.output.append(out.data(), outSize);
    if (LZ4F_isError(hint)) {
      error = true;
      break;
    }
    if (r.output.size() == cap) {
      r.capped = true;
      break;
    }
    if (inSize == 0 && outSize == 0) break;
  }
  LZ4F_freeDecompressionContext(ctx);
  r.good = !error && !r.capped && hint == 0;
  return r;
}

}  // namespace PellamFuzz
