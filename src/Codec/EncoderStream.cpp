// The compressor stream, the same for every format.
//
// When out throws, the write that threw has still taken its value in, and
// so has out: what out was offered is never offered again. The encoder
// keeps whatever it was in the middle of, the flush request or end of
// stream due to out is kept too, and a value written while out still fails
// waits in the backlog (a copy: the writer may reuse the chunk's memory once
// its write returns). Each later write (also one after the end) first
// settles all of that, in order, so out is offered exactly the stream it
// would have been offered without the failure, each chunk once. A failed
// end of stream is offered again by each later write until out's write of
// it returns, so that a layer below that took it can complete it.
#include <deque>

#include "Codec.hpp"

namespace Pellam::Codec::detail {

namespace {

struct EncoderState {
  std::unique_ptr<Encoder> encoder;
  OutputStream<ByteString> out;
  Sink sink;
  bool closed = false;
  bool endFailed = false;                           // out threw on end of stream
  std::optional<std::optional<ByteString>> marker;  // a flush or end still due to out
  std::deque<std::optional<ByteString>> backlog;    // written while out was failing

  EncoderState(std::unique_ptr<Encoder> e, OutputStream<ByteString> o)
      : encoder(std::move(e)),
        out(std::move(o)),
        sink([this](ByteString c) { out._write(std::move(c)); }) {}

  void write(std::optional<ByteString> v) {
    if (closed) {
      settle();                  // completes a failed end; ignores v
      if (endFailed) passEnd();  // lets out complete the end it took
      return;
    }
    if (!v) closed = true;  // closed even if finishing throws
    if (!encoder->interrupted() && !marker && backlog.empty()) {
      process(std::move(v));
      return;
    }
    // A copy: the writer may reuse the chunk's memory once this write returns.
    backlog.push_back(v ? std::optional<ByteString>(v->copy()) : std::nullopt);
    settle();
  }

  void settle() {
    encoder->resume(sink);
    if (marker) passMarker();
    while (!backlog.empty()) {
      std::optional<ByteString> v = std::move(backlog.front());
      backlog.pop_front();
      process(std::move(v));
    }
  }

  void process(std::optional<ByteString> v) {
    if (v && !v->empty()) {
      encoder->feed(*v, sink);
      return;
    }
    marker.emplace(std::move(v));  // passed on after the encoder's output
    if (*marker) {
      encoder->flush(sink);
    } else {
      encoder->finish(sink);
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

}  // namespace

OutputStream<ByteString> encoderStream(std::unique_ptr<Encoder> encoder,
                                       OutputStream<ByteString> out) {
  auto state = std::make_shared<EncoderState>(std::move(encoder), std::move(out));
  return OutputStream<ByteString>(
      Pellam::detail::SharedTag{},
      [state](std::optional<ByteString> v) { state->write(std::move(v)); });
}

}  // namespace Pellam::Codec::detail
