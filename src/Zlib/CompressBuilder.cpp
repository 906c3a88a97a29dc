#include <pellam/Zlib/CompressBuilder.hpp>

#include <pellam/Builder/BuilderStreams.hpp>

#include "Compressor.hpp"

namespace Pellam::Zlib {

namespace detail {

// Stateless but for the end: a write that throws has taken its value, and
// while out's write of end of stream throws, each later write offers it
// again, so that out (a builder stream, say) can complete the end it took.
OutputStream<ByteString> chunksAsBuilders(OutputStream<Builder> out) {
  struct State {
    OutputStream<Builder> out;
    bool closed = false;
    bool endFailed = false;
    explicit State(OutputStream<Builder> o) : out(std::move(o)) {}
  };
  auto state = std::make_shared<State>(std::move(out));
  return OutputStream<ByteString>(Pellam::detail::SharedTag{},
                                  [state](std::optional<ByteString> v) {
                                    if (state->closed && !state->endFailed) return;
                                    if (!v || state->closed) {
                                      state->closed = state->endFailed = true;
                                      state->out._write(std::nullopt);
                                      state->endFailed = false;
                                    } else if (v->empty()) {
                                      state->out._write(Builder::flush());
                                    } else if (v->size() <= kCopyChunkLimit) {
                                      state->out._write(Builder::copyByteString(*v));
                                    } else {
                                      state->out._write(Builder::insertByteString(*v));
                                    }
                                  });
}

}  // namespace detail

namespace {

OutputStream<Builder> compressingBuilderStream(int windowBits, CompressionLevel level,
                                               OutputStream<Builder> out) {
  // The compressor deflates each chunk completely within its write, so the
  // builder buffer can be written again as soon as the write returns.
  OutputStream<ByteString> compressor =
      detail::compressorOver(windowBits, level, detail::chunksAsBuilders(std::move(out)));
  return BuilderStreams::unsafeBuilderStream(
      [] { return BuilderBuffer::allocate(detail::kBuilderBufferSize); }, std::move(compressor));
}

}  // namespace

OutputStream<Builder> compressBuilder(CompressionLevel level, OutputStream<Builder> out) {
  return compressingBuilderStream(compressBits, level, std::move(out));
}

OutputStream<Builder> gzipBuilder(CompressionLevel level, OutputStream<Builder> out) {
  return compressingBuilderStream(gzipBits, level, std::move(out));
}

}  // namespace Pellam::Zlib
