#include <pellam/Zlib/Compression.hpp>

#include "Compressor.hpp"
#include "ZlibStream.hpp"

namespace Pellam::Zlib {

namespace detail {

OutputStream<ByteString> compressorOver(int windowBits, CompressionLevel level,
                                        OutputStream<ByteString> out) {
  struct State {
    Deflater deflater;
    OutputStream<ByteString> out;
    Deflater::Sink sink;
    bool closed = false;

    State(int level, int bits, OutputStream<ByteString> o)
        : deflater(level, bits), out(std::move(o)), sink([this](ByteString c) {
            out._write(std::move(c));
          }) {}
  };
  auto state = std::make_shared<State>(effectiveLevel(level), windowBits, std::move(out));
  return OutputStream<ByteString>(Pellam::detail::SharedTag{}, [state](std::optional<ByteString> v) {
    if (state->closed) return;
    if (!v) {
      state->closed = true;  // closed even if finishing throws
      state->deflater.finish(state->sink);
      state->out._write(std::nullopt);
    } else if (v->empty()) {
      state->deflater.flush(state->sink);
      state->out._write(ByteString());
    } else {
      state->deflater.feed(*v, state->sink);
    }
  });
}

}  // namespace detail

OutputStream<ByteString> compress(CompressionLevel level, OutputStream<ByteString> out) {
  return detail::compressorOver(compressBits, level, std::move(out));
}

OutputStream<ByteString> gzip(CompressionLevel level, OutputStream<ByteString> out) {
  return detail::compressorOver(gzipBits, level, std::move(out));
}

}  // namespace Pellam::Zlib
