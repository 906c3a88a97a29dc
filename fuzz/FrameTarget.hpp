// The body of the zstd, xz, bzip2 and lz4 decompression targets: arbitrary
// bytes, cut as the input's first bytes say, through our decompressor and
// through the library's own decoder (FrameReference.hpp), output capped.
// Good input: the same bytes and a normal end. Bad input: a
// CompressionException on our side too, and the outputs agree as far as
// both go. After an end or an error nothing more comes out, and a failed
// stream does not later read as ended.
#pragma once

#include "FrameReference.hpp"
#include "FuzzInput.hpp"

#include <pellam/Compression.hpp>

namespace PellamFuzz {

inline constexpr std::size_t kFrameCap = 1 << 18;

template <class Open, class Reference>
void checkFrames(Open open, Reference reference, const std::uint8_t* data, std::size_t size) {
  using Kind = Pellam::CompressionException::Kind;
  ChunkedInput input = chunkInput(data, size);
  const FrameOutcome expected = reference(input.payload, kFrameCap);

  auto stream = open(Pellam::List::fromList(input.chunks));
  std::string got;
  std::optional<Kind> error;
  bool ended = false;
  try {
    while (got.size() < kFrameCap) {
      std::optional<Pellam::ByteString> chunk = stream._read();
      if (!chunk) {
        ended = true;
        break;
      }
      got.append(chunk->view());
    }
  } catch (const Pellam::CompressionException& e) {
    error = e.kind();
  }
  const bool capped = got.size() >= kFrameCap;
  if (capped) got.resize(kFrameCap);
  const std::string detail =
      "reference: " + std::to_string(expected.output.size()) + " bytes, " +
      (expected.good ? "good" : "bad") + (expected.capped ? " (capped)" : "") +
      "; ours: " + std::to_string(got.size()) + " bytes, error " +
      (error ? Pellam::kindName(*error) : "none") + (capped ? " (capped)" : "");
  const std::size_t n = std::min(expected.output.size(), got.size());
  fuzzCheck(expected.output.compare(0, n, got, 0, n) == 0, "the outputs disagree", detail);
  if (capped || expected.capped) return;  // only the prefix is known
  // A window larger than streaming decoders accept is refused by us, not by
  // a one-shot decoder that has the whole output buffer.
  if (error == Kind::Unsupported) return;
  // A check this build cannot compute: every byte out, then the error.
  if (error == Kind::Unverified) {
    fuzzCheck(expected.good && got == expected.output, "unverified input decoded differently",
              detail);
    return;
  }
  if (expected.good) {
    fuzzCheck(!error && ended, "good input failed", detail);
    fuzzCheck(got == expected.output, "good input decoded differently", detail);
  } else {
    fuzzCheck(error.has_value(), "bad input read as good", detail);
  }
  try {
    std::optional<Pellam::ByteString> more = stream._read();
    fuzzCheck(!more, "a chunk after the end or after an error", detail);
    fuzzCheck(!error, "a failed stream later reads as a normal end", detail);
  } catch (const Pellam::CompressionException&) {
    fuzzCheck(error.has_value(), "a stream that ended throws afterwards", detail);
  }
}

}  // namespace PellamFuzz
