// The body of the decompress and gunzip targets: arbitrary bytes, cut as the
// input's first bytes say, go through the decompressor; the result must be
// the reference's: the same bytes and, for bad input, ZlibException of the
// same kind after exactly the bytes zlib could decode. Reading stops at the
// output cap, where only the prefix is compared.
#pragma once

#include "FuzzInput.hpp"
#include "InflateReference.hpp"

#include <pellam/Zlib/Compression.hpp>

namespace PellamFuzz {

inline constexpr std::size_t kInflateCap = 1 << 20;

template <class Open>
void checkInflate(int windowBits, Open open, const std::uint8_t* data, std::size_t size) {
  ChunkedInput input = chunkInput(data, size);
  const InflateOutcome expected = referenceInflate(windowBits, input.payload, kInflateCap);

  auto stream = open(Pellam::List::fromList(input.chunks));
  const DecodeRun run = readCapped(stream, kInflateCap);
  const std::string& got = run.output;
  const std::optional<Pellam::ZlibException::Kind>& error = run.error;
  const bool capped = run.capped;
  const bool ended = run.ended;

  const std::string detail = "expected " +
                             describeRun(expected.output.size(), expected.error, expected.capped) +
                             "; got " + describeRun(got.size(), error, capped);
  fuzzCheck(capped == expected.capped, "output reached the cap on one side only", detail);
  if (capped) {
    const std::size_t n = std::min(expected.output.size(), got.size());
    fuzzCheck(expected.output.compare(0, n, got, 0, n) == 0, "output differs before the cap",
              detail);
    return;
  }
  fuzzCheck(error == expected.error, "error kind differs from the reference", detail);
  fuzzCheck(got == expected.output, "decoded bytes differ from the reference", detail);
  if (!error) fuzzCheck(ended, "good input did not end", detail);

  // After the end or an error nothing more may appear; a failed stream fails
  // again rather than looking like a normal end.
  try {
    std::optional<Pellam::ByteString> more = stream._read();
    fuzzCheck(!more, "a chunk after the end or after an error", detail);
    fuzzCheck(!error, "a failed stream later reads as a normal end", detail);
  } catch (const Pellam::ZlibException& e) {
    fuzzCheck(error.has_value(), "a stream that ended throws afterwards", detail);
  }
}

}  // namespace PellamFuzz
