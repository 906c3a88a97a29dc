// The compressor stream, the same for every format.
//
// When out throws, the write that threw has still taken its value in: the
// encoder keeps the output out refused and whatever it was in the middle
// of, the flush request or end of stream due to out is kept too, and a
// value written while out still fails waits in the backlog. Each later write
// (also one after the end) first settles all of that, in order, so once out
// accepts again it has received exactly the stream it would have received
// without the failure.
#include <deque>

#include "Codec.hpp"

namespace Pellam::Compression::detail {

namespace {

struct EncoderState {
  std::unique_ptr<Encoder> encoder;
  OutputStream<ByteString> out;
  Sink sink;
  bool closed = false;
  std::optional<std::optional<ByteString>> marker;  // a flush or end still due to out
  std::deque<std::optional<ByteString>> backlog;    // written while out was failing

  EncoderState(std::unique_ptr<Encoder> e, OutputStream<ByteString> o)
      : encoder(std::move(e)),
        out(std::move(o)),
        sink([this](ByteString c) { out._write(std::move(c)); }) {}

  void write(std::optional<ByteString> v) {
    if (closed) {
      settle();  // completes a failed end; ignores v
      return;
    }
    if (!v) closed = true;  // closed even if finishing throws
    if (!encoder->interrupted() && !marker && backlog.empty()) {
      process(std::move(v));
      return;
    }
    backlog.push_back(std::move(v));
    settle();
  }

  void settle() {
    encoder->resume(sink);
    if (marker) {
      out._write(*marker);
      marker.reset();
    }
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
    out._write(*marker);
    marker.reset();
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

}  // namespace Pellam::Compression::detail
