// The parallel bzip2 decoder on arbitrary bytes, cut as the input's first
// bytes say, at several thread counts: against libbz2's one-shot decoding
// (FrameTarget.hpp), and against the one-thread decoder, whose output,
// error kind and message it must give exactly, also when it is made to see
// the block magic at false places. The workers run from the first byte (no
// small-input shortcut).
#include "../src/Compression/Bzip2Private.hpp"
#include "DecodeOutcome.hpp"
#include "FrameTarget.hpp"

namespace {

using Outcome = PellamFuzz::DecodeOutcome;

Outcome drain(const Pellam::InputStream<Pellam::ByteString>& in) {
  return PellamFuzz::drainDecoded(in, PellamFuzz::kFrameCap);
}

// falseEvery > 0: the magic is taken to occur every that many bits too.
Pellam::InputStream<Pellam::ByteString> parallel(int threads,
                                                 Pellam::InputStream<Pellam::ByteString> in,
                                                 std::uint64_t falseEvery = 0) {
  namespace D = Pellam::Compression::detail;
  return D::decoderStream(D::makeParallelBzip2Decoder(threads, 0, falseEvery), std::move(in));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (int threads : {2, 5}) {
    PellamFuzz::checkFrames([threads](auto in) { return parallel(threads, std::move(in)); },
                            PellamFuzz::referenceBzip2, data, size);
  }
  PellamFuzz::ChunkedInput input = PellamFuzz::chunkInput(data, size);
  const Outcome one = drain(Pellam::Compression::unbzip2(Pellam::List::fromList(input.chunks)));
  if (one.bytes.size() >= PellamFuzz::kFrameCap) return 0;  // only a prefix compares
  for (std::uint64_t falseEvery : {0, 997}) {
    const Outcome many = drain(parallel(3, Pellam::List::fromList(input.chunks), falseEvery));
    const std::string detail = "one thread: " + std::to_string(one.bytes.size()) + " bytes, " +
                               one.message + "; three: " + std::to_string(many.bytes.size()) +
                               " bytes, " + many.message + "; false magics every " +
                               std::to_string(falseEvery) + " bits";
    PellamFuzz::fuzzCheck(many.bytes == one.bytes, "the outputs differ", detail);
    PellamFuzz::fuzzCheck(many.kind == one.kind && many.message == one.message, "the errors differ",
                          detail);
  }
  return 0;
}
