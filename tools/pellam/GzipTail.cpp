/*
 * Feeds compressed input to a decompressor while holding back zeros, then turns the decompressor's
 * exception into a verdict. State::read pulls a chunk, splits off its final zeros and records how
 * far the input's ending has been handed out. The stream and the GzipTail object share one State,
 * so reading the stream changes what trailer and judge answer. Ask for the verdict after the
 * decompressor has thrown and before reading any further.
 */
#include "GzipTail.hpp"

#include <algorithm>
#include <string>

namespace PellamTool {

using Pellam::ByteString;

namespace {

// Zeros handed out as slices of one shared block: no allocation per chunk.
ByteString zeros(std::int64_t n) {
  static const ByteString block(std::string(1 << 16, '\0'));
  return block.take(std::min<std::int64_t>(n, block.size()));
}

}  // namespace

struct GzipTail::State {
  enum class Last { Data, LoneFinalZero, MoreFinalZeros, End };

  explicit State(Pellam::InputStream<ByteString> in) : source(std::move(in)) {}

  Pellam::InputStream<ByteString> source;
  std::int64_t bytesRead = 0;
  std::int64_t zerosBefore = 0;    // held zeros that come before `next`
  std::optional<ByteString> next;  // data up to and including its last non-zero byte
  std::int64_t zerosAfter = 0;     // the zeros held after everything else
  bool sourceEnded = false;
  bool loneZeroGiven = false;
  Last last = Last::Data;
  std::string head;  // the input's first two bytes

  // May give fewer than count: 100000 held zeros leave as 65536, then 34464 on the next read.
  ByteString giveZeros(std::int64_t& count) {
    ByteString z = zeros(count);
    count -= z.size();
    return z;
  }

  std::optional<ByteString> read() {
    for (;;) {
      if (zerosBefore > 0) return giveZeros(zerosBefore);
      if (next) {
        ByteString data = std::move(*next);
        next.reset();
        return data;
      }
      if (sourceEnded) {
        if (zerosAfter == 0) {
          last = Last::End;
          return std::nullopt;
        }
        // Three final zeros leave as one, then two. A single one is followed directly by End, with
        // loneZeroGiven still true.
        if (!loneZeroGiven) {
          loneZeroGiven = true;
          last = Last::LoneFinalZero;
          --zerosAfter;
          return zeros(1);
        }
        last = Last::MoreFinalZeros;
        return giveZeros(zerosAfter);
      }
      std::optional<ByteString> chunk = Pellam::read(source);
      if (!chunk) {
        sourceEnded = true;
        continue;
      }
      bytesRead += chunk->size();
      std::string_view bytes = chunk->view();
      // Filled across chunks, since the first may hold a single byte.
      if (head.size() < 2) head += bytes.substr(0, 2 - head.size());
      std::size_t lastNonZero = bytes.find_last_not_of('\0');
      if (lastNonZero == std::string_view::npos) {
        zerosAfter += static_cast<std::int64_t>(bytes.size());
        if (bytes.empty()) return chunk;  // a flush request passes straight on
        continue;
      }
      // zerosBefore and next are used up by now, so assigning loses nothing. Chunks "A00" and
      // "B0", with 0 for a zero byte, come out as A, two zeros, B and a lone zero.
      zerosBefore = zerosAfter;
      zerosAfter = static_cast<std::int64_t>(bytes.size() - lastNonZero - 1);
      next = chunk->take(static_cast<std::int64_t>(lastNonZero + 1));
    }
  }
};

// The lambda holds its own reference to the state, so the stream may outlive this object.
GzipTail::GzipTail(Pellam::InputStream<ByteString> source)
    : state_(std::make_shared<State>(std::move(source))),
      stream_(Pellam::makeInputStream([state = state_] { return state->read(); })) {}

std::int64_t GzipTail::bytesRead() const { return state_->bytesRead; }

GzipTail::Trailer GzipTail::trailer() const {
  switch (state_->last) {
    case State::Last::MoreFinalZeros:
      return Trailer::Zeros;
    case State::Last::End:
      return state_->loneZeroGiven ? Trailer::Zeros : Trailer::Cut;
    default:
      return Trailer::Garbage;
  }
}

bool GzipTail::startsLikeGzip() const { return state_->head == "\x1f\x8b"; }

GzipTail::Outcome GzipTail::judge(const Pellam::CompressionException& e) const {
  using Kind = Pellam::CompressionException::Kind;
  switch (e.kind()) {
    case Kind::TrailingData:
      switch (trailer()) {
        case Trailer::Zeros:
          return Outcome::Padding;
        case Trailer::Garbage:
          return Outcome::TrailingGarbage;
        case Trailer::Cut:
          return Outcome::UnexpectedEnd;
      }
      return Outcome::Error;
    case Kind::Truncated:
      return Outcome::UnexpectedEnd;
    case Kind::CorruptData:
      // Corrupt input that begins with "he" is NotGzip; after 1F 8B it is Error.
      return startsLikeGzip() ? Outcome::Error : Outcome::NotGzip;
    default:
      return Outcome::Error;
  }
}

}  // namespace PellamTool
