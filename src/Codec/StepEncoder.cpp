#include <algorithm>

#include <pellam/Zlib/ZlibException.hpp>

#include "Codec.hpp"

namespace Pellam::Codec::detail {

void OutputBuffer::ensure() {
  if (storage_) return;
  storage_ = ByteString::allocate(kOutputChunkSize);
  begin_ = storage_.get();
  used_ = 0;
}

ByteString OutputBuffer::take() {
  if (used_ == 0) return ByteString();
  if (used_ < kOutputChunkSize / 4) {
    // Cheaper to copy a small chunk out and keep the block for the next one.
    ByteString small(std::string_view(begin_, static_cast<std::size_t>(used_)));
    used_ = 0;
    return small;
  }
  ByteString whole(std::move(storage_), begin_, used_);
  storage_.reset();
  begin_ = nullptr;
  used_ = 0;
  return whole;
}

std::exception_ptr errorOf(CompressionFormat format, CompressionException::Kind kind,
                           const std::string& message) {
  if (format == CompressionFormat::Gzip || format == CompressionFormat::Zlib) {
    return std::make_exception_ptr(ZlibException(kind, message, format));
  }
  return std::make_exception_ptr(CompressionException(kind, message, format));
}

void raise(CompressionFormat format, CompressionException::Kind kind, const std::string& message) {
  if (format == CompressionFormat::Gzip || format == CompressionFormat::Zlib) {
    throw ZlibException(kind, message, format);
  }
  throw CompressionException(kind, message, format);
}

void fail(CompressionFormat format, CompressionException::Kind kind, const std::string& what) {
  raise(format, kind, std::string(formatName(format)) + ": " + what);
}

// ---- StepEncoder ------------------------------------------------------------

void StepEncoder::feed(const ByteString& in, const Sink& sink) {
  resume(sink);
  feedFrom(in, sink);
}

void StepEncoder::flush(const Sink& sink) {
  resume(sink);
  runCompleting(EncodeMode::Flush, sink);
}

void StepEncoder::finish(const Sink& sink) {
  resume(sink);
  runCompleting(EncodeMode::Finish, sink);
}

void StepEncoder::resume(const Sink& sink) {
  if (!interrupted_) return;
  const EncodeMode mode = *interrupted_;
  interrupted_.reset();
  if (mode == EncodeMode::Run) {
    ByteString rest = std::exchange(unfed_, ByteString());
    feedFrom(rest, sink);
  } else {
    // The interrupted flush or finish is asked for again until done.
    runCompleting(mode, sink);
  }
}

void StepEncoder::feedFrom(const ByteString& in, const Sink& sink) {
  const char* p = in.data();
  try {
    run(EncodeMode::Run, p, in.data() + in.size(), sink);
  } catch (...) {
    // Keep a copy of the unconsumed rest: nothing may point into the
    // caller's chunk once this call is over, and the caller may write that
    // memory again (a reused builder buffer).
    if (remaining_) {
      unfed_ = in.drop(p - in.data()).copy();
      interrupted_ = EncodeMode::Run;
    }
    remaining_.reset();
    throw;
  }
}

void StepEncoder::runCompleting(EncodeMode mode, const Sink& sink) {
  const char* none = nullptr;
  try {
    run(mode, none, none, sink);
  } catch (...) {
    interrupted_ = remaining_;
    remaining_.reset();
    throw;
  }
}

void StepEncoder::run(EncodeMode mode, const char*& in, const char* inEnd, const Sink& sink) {
  // Until the step is done, a failure (of the step or the sink) leaves this
  // mode to be run again.
  remaining_ = mode;
  for (;;) {
    out_.ensure();
    char* q = out_.next();
    const bool done = step_->encode(in, inEnd, q, out_.end(), mode);
    out_.advanceTo(q);
    const bool last = done && mode != EncodeMode::Run && !out_.empty();
    if (out_.full() || last) {
      if (done) remaining_.reset();  // only the delivery is left
      // A sink that throws has taken the chunk: it is never offered again.
      sink(out_.take());
    }
    if (done) break;
  }
  remaining_.reset();
}

}  // namespace Pellam::Codec::detail
