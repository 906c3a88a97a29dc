#include <pellam/Zlib/Compression.hpp>

#include "Compressor.hpp"
#include "ZlibStream.hpp"

#include <optional>
#include <vector>

namespace Pellam::Zlib {

namespace detail {

// When out throws, the write that threw has still taken its value in, and
// so has out: what out was offered is never offered again. The deflater
// keeps whatever it was in the middle of, the flush request or end of
// stream due to out is kept too, and a value written while out still fails
// waits in the backlog. Each later write (also one after the end) first
// settles all of that, in order, so out is offered exactly the stream it
// would have been offered without the failure, each chunk once.
OutputStream<ByteString> compressorOver(int windowBits, CompressionLevel level,
                                        OutputStream<ByteString> out) {
  struct State {
    Deflater deflater;
    OutputStream<ByteString> out;
    Deflater::Sink sink;
    bool closed = false;
    bool endFailed = false;  // out threw on end of stream
    std::optional<std::optional<ByteString>> marker;   // a flush or end still due to out
    std::vector<std::optional<ByteString>> backlog;    // written while out was failing

    State(int level, int bits, OutputStream<ByteString> o)
        : deflater(level, bits), out(std::move(o)), sink([this](ByteString c) {
            out._write(std::move(c));
          }) {}

    void write(std::optional<ByteString> v) {
      if (closed) {
        settle();  // completes a failed end; ignores v
        if (endFailed) passEnd();  // lets out complete the end it took
        return;
      }
      if (!v) closed = true;  // closed even if finishing throws
      if (!deflater.interrupted() && !marker && backlog.empty()) {
        process(std::move(v));
        return;
      }
      // A copy: the writer may reuse the chunk's memory once this write returns.
      backlog.push_back(v ? std::optional<ByteString>(v->copy()) : std::nullopt);
      settle();
    }

    void settle() {
      deflater.resume(sink);
      if (marker) passMarker();
      while (!backlog.empty()) {
        std::optional<ByteString> v = std::move(backlog.front());
        backlog.erase(backlog.begin());
        process(std::move(v));
      }
    }

    void process(std::optional<ByteString> v) {
      if (v && !v->empty()) {
        deflater.feed(*v, sink);
        return;
      }
      marker.emplace(std::move(v));  // passed on after the deflater's output
      if (*marker) {
        deflater.flush(sink);
      } else {
        deflater.finish(sink);
      }
      passMarker();
    }

    void passMarker() {
      std::optional<ByteString> m = std::move(*marker);
      marker.reset();  // taken by out even if its write throws
      if (!m) return passEnd();
      out._write(std::move(m));
    }

    // While out's write of end of stream throws, each later write offers it
    // again, so that a layer below that took it can complete it.
    void passEnd() {
      endFailed = true;
      out._write(std::nullopt);
      endFailed = false;
    }
  };
  auto state = std::make_shared<State>(effectiveLevel(level), windowBits, std::move(out));
  return OutputStream<ByteString>(Pellam::detail::SharedTag{}, [state](std::optional<ByteString> v) {
    state->write(std::move(v));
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
