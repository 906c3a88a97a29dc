// decompress and gunzip: the shared decompressor stream (see
// Compression/DecoderStream.cpp) over the chosen inflate backend.
#include <pellam/Zlib/Compression.hpp>

#include "InflaterBackend.hpp"
#include "IsalInflater.hpp"
#include "MemberInflater.hpp"
#include "SpeculativeInflater.hpp"
#include "ZlibStream.hpp"

namespace Pellam {

namespace Zlib {

namespace detail {

// The inflate step is the seam: both backends are steps of the one frame decoder.
std::unique_ptr<Codec::detail::Decoder> makeInflater(int windowBits, InflateBackend backend,
                                                     GzipEnds ends) {
#if PELLAM_HAVE_ISAL
  if (backend == InflateBackend::isal) {
    return std::make_unique<Codec::detail::FrameDecoder>(
        std::make_unique<IsalInflateStep>(windowBits, ends));
  }
#endif
  (void)backend;
  return std::make_unique<Codec::detail::FrameDecoder>(
      std::make_unique<InflateStep>(windowBits, ends));
}

}  // namespace detail

}  // namespace Zlib

namespace Codec::detail {

std::unique_ptr<Decoder> makeInflateDecoder(CompressionFormat format, int threads) {
  if (format == CompressionFormat::Zlib) {
    if (threads > 1)
      return Zlib::detail::makeSpeculativeInflater(threads, compressBits,
                                                   Zlib::detail::kDefaultInflateBackend);
    return Zlib::detail::makeInflater(compressBits);
  }
  if (threads > 1) return Zlib::detail::makeMemberInflater(threads);
  return Zlib::detail::makeInflater(gzipBits);
}

}  // namespace Codec::detail

namespace Zlib {

bool inflateBackendAvailable(InflateBackend backend) noexcept {
  return backend == InflateBackend::zlib || PELLAM_HAVE_ISAL;
}

InputStream<ByteString> decompress(InputStream<ByteString> in) {
  return decompress(std::move(in), detail::kDefaultInflateBackend);
}

InputStream<ByteString> gunzip(InputStream<ByteString> in) {
  return gunzip(std::move(in), detail::kDefaultInflateBackend);
}

InputStream<ByteString> gunzip(InputStream<ByteString> in, int threads) {
  return gunzip(std::move(in), threads, GzipEnds::strict);
}

InputStream<ByteString> gunzip(InputStream<ByteString> in, int threads, GzipEnds ends) {
  if (threads <= 1) {
    return Codec::detail::decoderStream(
        detail::makeInflater(gzipBits, detail::kDefaultInflateBackend, ends), std::move(in));
  }
  return Codec::detail::decoderStream(
      detail::makeMemberInflater(threads, detail::kDefaultInflateBackend, ends), std::move(in));
}

InputStream<ByteString> decompress(InputStream<ByteString> in, InflateBackend backend) {
  return Codec::detail::decoderStream(detail::makeInflater(compressBits, backend), std::move(in));
}

InputStream<ByteString> gunzip(InputStream<ByteString> in, InflateBackend backend) {
  return Codec::detail::decoderStream(detail::makeInflater(gzipBits, backend), std::move(in));
}

}  // namespace Zlib

}  // namespace Pellam
