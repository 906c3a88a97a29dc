// The one shape every codec of the library takes, whichever family it
// belongs to (the zlib module's and the compression module's both build on
// it; neither owns it). A format is a small adapter that moves bytes from an
// input range to an output range (EncodeStep, DecodeStep); everything else
// is shared and written once:
//
//   StepEncoder   an Encoder over an EncodeStep: output buffers, delivery to
//                 the sink, and recovery when the sink throws;
//   FrameDecoder  a Decoder over a DecodeStep: the frame loop, concatenated
//                 frames, the test for what follows a frame, the end-of-input
//                 check, and errors raised only after the output decoded
//                 before them, mapped into the library's exceptions (errorOf);
//   encoderStream / decoderStream  the OutputStream / InputStream state
//                 machines over any Encoder / Decoder (EncoderStream.cpp,
//                 DecoderStream.cpp): the sink-failure rule and the stream's
//                 end, written once.
//
// Every compressor of the library is an Encoder behind encoderStream: a
// StepEncoder, or one that runs blocks on worker threads (the parallel
// gzip / zlib compressor, the frame and block encoders of zstd, lz4, bzip2).
//
// Every single-thread decoder is a step of FrameDecoder (both inflate
// backends included); what implements Decoder directly is a decoder over
// other decoders (the detecting one) or over worker threads.
//
// Private to the library: no format library's header is included here.
// The CompressionFormat names and the exception types are the public ones.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Compression/CompressionException.hpp>
#include <pellam/Internal/Stream.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace Pellam::Codec::detail {

// Output chunks are filled up to this size. Large chunks keep the per-chunk
// cost (allocation, one stream write) small next to the codec's own work.
inline constexpr std::int64_t kOutputChunkSize = 64 * 1024;

// A fresh output buffer that becomes a ByteString once filled (or is copied
// into exact-size storage when little of it was used, so that small chunks
// do not pin large blocks). Every chunk handed out is a ByteString of its
// own, never a view of memory written again.
class OutputBuffer {
 public:
  void ensure();
  char* next() const noexcept { return begin_ + used_; }
  char* end() const noexcept { return begin_ + kOutputChunkSize; }
  std::int64_t room() const noexcept { return kOutputChunkSize - used_; }
  void advanceTo(const char* p) noexcept { used_ = p - begin_; }
  bool empty() const noexcept { return used_ == 0; }
  bool full() const noexcept { return storage_ && used_ == kOutputChunkSize; }
  ByteString take();

 private:
  ByteStorage storage_;
  char* begin_ = nullptr;
  std::int64_t used_ = 0;
};

using Sink = std::function<void(ByteString)>;

// ---- encoding ---------------------------------------------------------------

// What a compressor does with its input: feed it (Run), make everything fed
// so far decodable (Flush), or end the frame (Finish). When the sink throws,
// it has taken the chunk it was given (that chunk is never offered again),
// and the encoder keeps what the failure interrupted: the rest of the input
// being fed (a copy, so nothing points into the caller's chunk, whose memory
// the caller may reuse) and the flush or finish under way. resume, or the
// next call, completes that first, so the sink is offered every chunk of the
// same stream as without the failure, each once.
class Encoder {
 public:
  virtual ~Encoder() = default;
  // Consumes `in` completely before returning; full output chunks go to
  // `sink` as they are made, a partly filled one may be kept.
  virtual void feed(const ByteString& in, const Sink& sink) = 0;
  virtual void flush(const Sink& sink) = 0;
  virtual void finish(const Sink& sink) = 0;
  virtual void resume(const Sink& sink) = 0;
  virtual bool interrupted() const noexcept = 0;
};

enum class EncodeMode { Run, Flush, Finish };

// One format's compressor: moves bytes from [in, inEnd) to [out, outEnd),
// advancing both pointers (also when it throws). Returns true when the mode
// has nothing left to do: Run, when all input is taken and no output is
// waiting; Flush, when everything fed so far has been written out; Finish,
// when the frame is complete. The caller hands a fresh output range whenever
// the last one filled, and after a true it never repeats a Flush or Finish
// (so a step may start a new frame when asked to work after Finish).
class EncodeStep {
 public:
  virtual ~EncodeStep() = default;
  virtual bool encode(const char*& in, const char* inEnd, char*& out, char* outEnd,
                      EncodeMode mode) = 0;
};

class StepEncoder final : public Encoder {
 public:
  explicit StepEncoder(std::unique_ptr<EncodeStep> step) : step_(std::move(step)) {}

  void feed(const ByteString& in, const Sink& sink) override;
  void flush(const Sink& sink) override;
  void finish(const Sink& sink) override;
  void resume(const Sink& sink) override;
  bool interrupted() const noexcept override { return interrupted_.has_value(); }

 private:
  void feedFrom(const ByteString& in, const Sink& sink);
  void runCompleting(EncodeMode mode, const Sink& sink);
  // Runs the step until it reports the mode done; the partly filled output
  // is delivered too unless the mode is Run.
  void run(EncodeMode mode, const char*& in, const char* inEnd, const Sink& sink);

  std::unique_ptr<EncodeStep> step_;
  OutputBuffer out_;
  std::optional<EncodeMode> interrupted_;  // the mode whose run the sink interrupted
  std::optional<EncodeMode> remaining_;    // while delivering: the work still due after it
  ByteString unfed_;                       // Run: the input not yet consumed
};

// ---- decoding ---------------------------------------------------------------

// Decoding state machine, per input chunk:
//   feed(c)   makes c the pending input (kept, not copied, until consumed);
//   pop()     decodes and hands out the next output chunk, or nothing once
//             the pending input yields no more output for now;
//   takePending() hands out what has been decoded but not handed out;
//   finish()  at the end of the input: throws Truncated if a frame was
//             begun and not completed, TrailingData for an incomplete start
//             of something after a complete frame.
// Concatenated frames are decoded in turn. An error is raised after the
// output decoded before it, and again by every later pop and finish.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual void feed(ByteString in) = 0;
  virtual std::optional<ByteString> pop() = 0;
  virtual ByteString takePending() = 0;
  virtual void finish() = 0;
  // Upstream has ended: called once, before the last takePending and
  // finish, for a decoder that can tell only then what its input was.
  virtual void endInput() {}
  // True for a decoder that still has output to hand out by pop after
  // endInput (one whose work runs ahead of its output); the stream then
  // pops until nothing is left before takePending and finish.
  virtual bool drainsAfterEnd() const noexcept { return false; }
};

// What may follow a complete frame, judged from the bytes after it.
enum class Follows { Frame, NeedMore, Padding, Garbage };

// One format's decompressor: decodes from [in, inEnd) into [out, outEnd),
// advancing both pointers (also when it throws its CompressionException);
// returns true when the frame ended (then `in` points just past it).
class DecodeStep {
 public:
  virtual ~DecodeStep() = default;
  virtual bool decode(const char*& in, const char* inEnd, char*& out, char* outEnd) = 0;
  // Makes the step ready for the next frame.
  virtual void reset() = 0;
  // After a complete frame: do these bytes begin another frame? Padding
  // means the first paddingSize() bytes are to be skipped.
  virtual Follows follows(std::string_view next) const = 0;
  virtual std::size_t paddingSize() const { return 0; }
  // The input has ended after complete frames: throws what the step could
  // tell only once all their output was out (data it could not verify).
  virtual void endOfInput() const {}
  // A step whose codec keeps decoded output back (worker threads that run
  // ahead of the input): called with no input at all, decode hands out what
  // the codec can give without more, and makes no progress once it has
  // given everything. FrameDecoder calls it so after the input has ended
  // (and has told the step so by inputEnded, after which decode waits for
  // everything the codec holds), and once per flush, for one chunk.
  virtual bool holdsOutput() const noexcept { return false; }
  virtual void inputEnded() {}
  // For a frame without an end mark, which ends where the input ends or
  // where the next frame's magic number stands: whether the input may end
  // where the step stands now, the frame complete.
  virtual bool completeAtInputEnd() const { return false; }
  // After decode returned true: the bytes the step had taken from earlier
  // input that belong to what follows the frame (the start of the next
  // magic number), given back once.
  virtual std::string takeGivenBack() { return {}; }
  virtual CompressionFormat format() const = 0;

  // decode over the rest of `chunk`, which `in` points to the start of: for
  // a step that keeps input it has read (as the chunks themselves, not
  // copied) beyond the call.
  virtual bool decodeChunk(const ByteString& chunk, const char*& in, char*& out, char* outEnd) {
    return decode(in, chunk.data() + chunk.size(), out, outEnd);
  }
  // The errors FrameDecoder finds, in the step's words: the input ended
  // inside a frame (called once, at the end; the step may have a better
  // verdict on what it was given), and bytes after a frame that begin none.
  struct Fault {
    CompressionException::Kind kind;
    std::string message;
  };
  virtual Fault endedInsideFrame();
  virtual Fault trailing() const;
};

// Follows for a format whose frames begin with one of `magics` (0x?? bytes
// in a magic as given by `mask`): Frame, NeedMore for a proper prefix of
// one, Garbage otherwise.
struct FrameMagic {
  std::string_view bytes;
  std::string_view mask;  // empty: every byte must match
};
Follows followsMagic(std::string_view next, std::initializer_list<FrameMagic> magics);

class FrameDecoder final : public Decoder {
 public:
  explicit FrameDecoder(std::unique_ptr<DecodeStep> step) : step_(std::move(step)) {}

  void feed(ByteString in) override;
  std::optional<ByteString> pop() override;
  ByteString takePending() override;
  void finish() override;
  void endInput() override;
  bool drainsAfterEnd() const noexcept override { return step_->holdsOutput(); }

 private:
  // The bytes not yet decoded: the start of a frame gathered from earlier
  // chunks first, then the rest of the chunk fed last.
  ByteString& current() noexcept { return head_.empty() ? input_ : head_; }
  bool inputLeft() const noexcept { return !head_.empty() || !input_.empty(); }
  // Between frames: looks at what follows; false when more input is needed.
  bool startNextFrame();
  std::optional<ByteString> failWith(std::exception_ptr error);
  // A holding step's output, drawn without input: false once it gives no more.
  bool drawHeld();
  std::string name() const { return std::string(formatName(step_->format())); }

  std::unique_ptr<DecodeStep> step_;
  ByteString input_;
  ByteString head_;  // the start of the next frame, gathered across chunks
  OutputBuffer out_;
  bool frameEnded_ = false;    // the current frame is complete
  bool begun_ = false;         // some byte of the current frame has been consumed
  bool moreOutput_ = false;    // the last step filled the buffer; the codec may hold more
  bool inputEnded_ = false;    // upstream has ended: a holding step is drained
  bool heldDry_ = false;       // the holding step has given all it holds
  bool drawing_ = false;       // takePending is drawing a holding step's output
  std::exception_ptr failed_;  // raised again by every later pop and finish
};

// ---- the decoders, by format --------------------------------------------------

// A fresh decoder for gzip or zlib input, on `threads` where the input
// allows it: the zlib module's inflater (src/Zlib).
std::unique_ptr<Decoder> makeInflateDecoder(CompressionFormat format, int threads = 1);
// A fresh decoder for the format; `threads` is used where the format can
// (zstd, lz4, xz, gzip). The compression module's (src/Compression).
std::unique_ptr<Decoder> makeDecoder(CompressionFormat format, int threads = 1);

// ---- the streams --------------------------------------------------------------

// The compressor stream over an encoder: each chunk written is fed, an empty
// chunk flushes and is passed on, end of stream finishes and is passed on
// once (offered again by later writes while out's write of it throws);
// other writes after the end are ignored.
OutputStream<ByteString> encoderStream(std::unique_ptr<Encoder> encoder,
                                       OutputStream<ByteString> out);

// The decompressor stream over a decoder (see DecoderStream.cpp). Every
// decompressor of the library is built here, so a change to how
// decompressor streams behave is made in one place.
InputStream<ByteString> decoderStream(std::unique_ptr<Decoder> decoder, InputStream<ByteString> in);

// The one mapping of a codec's problems into the library's exceptions:
// ZlibException for the zlib module's formats (gzip, zlib), a
// CompressionException for the others; the format is recorded. raise
// throws `message` as it is, fail prefixes it with the format's name.
std::exception_ptr errorOf(CompressionFormat format, CompressionException::Kind kind,
                           const std::string& message);
[[noreturn]] void raise(CompressionFormat format, CompressionException::Kind kind,
                        const std::string& message);
[[noreturn]] void fail(CompressionFormat format, CompressionException::Kind kind,
                       const std::string& what);

}  // namespace Pellam::Codec::detail
