#include <algorithm>

#include "Codec.hpp"

namespace Pellam::Codec::detail {

using Kind = CompressionException::Kind;

Follows followsMagic(std::string_view next, std::initializer_list<FrameMagic> magics) {
  for (const FrameMagic& m : magics) {
    const std::size_t n = std::min(next.size(), m.bytes.size());
    bool agrees = true;
    for (std::size_t i = 0; i < n && agrees; ++i) {
      const auto mask = m.mask.empty() ? 0xffu : static_cast<unsigned char>(m.mask[i]);
      agrees =
          (static_cast<unsigned char>(next[i]) & mask) == static_cast<unsigned char>(m.bytes[i]);
    }
    if (!agrees) continue;
    return n == m.bytes.size() ? Follows::Frame : Follows::NeedMore;
  }
  return Follows::Garbage;
}

DecodeStep::Fault DecodeStep::endedInsideFrame() {
  const std::string name(formatName(format()));
  return {Kind::Truncated, name + " data is truncated: the input ended inside a frame"};
}

DecodeStep::Fault DecodeStep::trailing() const {
  const std::string name(formatName(format()));
  return {Kind::TrailingData,
          name + ": the data is followed by bytes that are not " + name + " data"};
}

void FrameDecoder::feed(ByteString in) {
  input_ = std::move(in);
  heldDry_ = false;
}

void FrameDecoder::endInput() {
  inputEnded_ = true;
  heldDry_ = false;
  step_->inputEnded();
}

ByteString FrameDecoder::takePending() {
  if (!step_->holdsOutput() || inputEnded_ || failed_) return out_.take();
  // A flush: what the codec can give without more input, one chunk of it
  // (the rest comes with the next input). An error it meets is raised by
  // the next pop or finish, after the output before it.
  drawing_ = true;
  heldDry_ = false;
  std::optional<ByteString> c;
  try {
    c = pop();
  } catch (const CompressionException&) {
  }
  drawing_ = false;
  return c ? std::move(*c) : ByteString();
}

std::optional<ByteString> FrameDecoder::failWith(std::exception_ptr error) {
  // Output decoded before the error is good and goes out first; the error is
  // raised from then on.
  failed_ = std::move(error);
  if (!out_.empty()) return out_.take();
  std::rethrow_exception(failed_);
}

bool FrameDecoder::startNextFrame() {
  // Gather the start of what follows into head_ until the step can judge it
  // (a magic number may be cut across chunks).
  for (;;) {
    std::string gathered(head_.view());
    if (gathered.size() < kFormatDetectionBytes) {
      gathered.append(input_.view().substr(0, kFormatDetectionBytes - gathered.size()));
    }
    const std::string_view seen = gathered;
    switch (step_->follows(seen)) {
      case Follows::Frame:
        step_->reset();
        frameEnded_ = false;
        begun_ = false;
        return true;
      case Follows::Padding: {
        std::size_t skip = step_->paddingSize();
        const std::size_t fromHead =
            std::min<std::size_t>(skip, static_cast<std::size_t>(head_.size()));
        head_ = head_.drop(static_cast<std::int64_t>(fromHead));
        input_ = input_.drop(static_cast<std::int64_t>(skip - fromHead));
        if (!inputLeft()) return false;
        continue;
      }
      case Follows::NeedMore:
        // Everything seen so far is kept (copied: it is a few bytes) and the
        // next chunk completes it.
        head_ = ByteString(std::string(seen));
        input_ = ByteString();
        return false;
      case Follows::Garbage: {
        const DecodeStep::Fault f = step_->trailing();
        raise(step_->format(), f.kind, f.message);
      }
    }
  }
}

std::optional<ByteString> FrameDecoder::pop() {
  if (failed_) std::rethrow_exception(failed_);
  for (;;) {
    if (frameEnded_) {
      if (!inputLeft()) {
        if (out_.empty()) return std::nullopt;
        return out_.take();
      }
      bool started = false;
      try {
        started = startNextFrame();
      } catch (const CompressionException&) {
        return failWith(std::current_exception());
      }
      if (!started) {  // more input is needed to tell
        if (out_.empty()) return std::nullopt;
        return out_.take();
      }
    }
    // A holding step is called without input once the input has ended (or
    // for a flush), until it gives no more.
    const bool draw = !inputLeft() && (inputEnded_ || drawing_) && step_->holdsOutput() && begun_ &&
                      !frameEnded_ && !heldDry_;
    if (!inputLeft() && !moreOutput_ && !draw) {
      if (out_.empty()) return std::nullopt;
      return out_.take();
    }
    out_.ensure();
    ByteString& chunk = current();
    const char* in = chunk.data();
    char* q = out_.next();
    const char* before = q;
    bool ended = false;
    try {
      ended = step_->decodeChunk(chunk, in, q, out_.end());
    } catch (const CompressionException&) {
      out_.advanceTo(q);
      chunk = chunk.drop(in - chunk.data());
      return failWith(std::current_exception());
    }
    out_.advanceTo(q);
    const std::int64_t used = in - chunk.data();
    if (used > 0) begun_ = true;
    chunk = chunk.drop(used);
    if (ended) {
      const std::string back = step_->takeGivenBack();
      if (!back.empty()) head_ = ByteString(back + std::string(head_.view()));
    }
    moreOutput_ = out_.full();
    if (ended) {
      frameEnded_ = true;
      begun_ = false;
      moreOutput_ = false;
    } else if (draw && q == before) {
      heldDry_ = true;
    } else if (used == 0 && q == before && !moreOutput_ && inputLeft()) {
      // A step that takes nothing and gives nothing would loop for ever.
      return failWith(
          errorOf(step_->format(), Kind::Internal, name() + ": the decoder made no progress"));
    }
    // A complete frame's output goes out before anything after it is looked at.
    if (out_.full() || (frameEnded_ && !out_.empty())) return out_.take();
  }
}

void FrameDecoder::finish() {
  if (failed_) std::rethrow_exception(failed_);
  if (frameEnded_ && !head_.empty()) {
    const DecodeStep::Fault f = step_->trailing();
    failed_ = errorOf(step_->format(), f.kind, f.message);
    std::rethrow_exception(failed_);
  }
  if (!begun_ || step_->completeAtInputEnd()) {
    try {
      step_->endOfInput();
    } catch (const CompressionException&) {
      failed_ = std::current_exception();
      throw;
    }
    return;
  }
  const DecodeStep::Fault f = step_->endedInsideFrame();
  failed_ = errorOf(step_->format(), f.kind, f.message);
  std::rethrow_exception(failed_);
}

}  // namespace Pellam::Codec::detail
