// The speculative inflater (one gzip member or zlib stream split into
// stretches decoded on threads) on arbitrary bytes: against zlib itself
// (InflateTarget.hpp), and against the one-thread zlib inflater, whose
// output, error kind and message it must give exactly. Two settings bytes
// come first: the format and the stretch size (32 bytes to 4 KiB, so that
// even a small input is split at many points, and block starts are looked
// for in every kind of bytes), and the thread count (2 up to the cores the
// machine has).
#include <algorithm>
#include <thread>

#include "../src/Codec/Codec.hpp"
#include "../src/Zlib/SpeculativeInflater.hpp"
#include "DecodeOutcome.hpp"
#include "InflateTarget.hpp"

namespace {

using Outcome = PellamFuzz::DecodeOutcome;

Outcome drain(const Pellam::InputStream<Pellam::ByteString>& in) {
  return PellamFuzz::drainDecoded(in, PellamFuzz::kInflateCap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Pellam::Zlib::InflateBackend;
  namespace D = Pellam::Codec::detail;
  const std::vector<std::uint8_t> settings = PellamFuzz::takeSettings(data, size, 2);
  const int windowBits = (settings[0] & 1) ? Pellam::compressBits : Pellam::gzipBits;
  const std::int64_t stretch = std::int64_t{32} << ((settings[0] >> 1) % 8);
  const int cores = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  const int threads = 2 + settings[1] % (cores - 1);
  const auto speculative = [&](auto in) {
    return D::decoderStream(
        Pellam::Zlib::detail::makeSpeculativeInflater(threads, windowBits, InflateBackend::zlib,
                                                      Pellam::Zlib::GzipEnds::strict, stretch),
        std::move(in));
  };
  PellamFuzz::checkInflate(windowBits, speculative, data, size);

  const PellamFuzz::ChunkedInput input = PellamFuzz::chunkInput(data, size);
  auto oneIn = Pellam::List::fromList(input.chunks);
  const Outcome one =
      drain(windowBits > 15 ? Pellam::Zlib::gunzip(oneIn, InflateBackend::zlib)
                            : Pellam::Zlib::decompress(oneIn, InflateBackend::zlib));
  if (one.bytes.size() >= PellamFuzz::kInflateCap) return 0;  // only a prefix compares
  const Outcome many = drain(speculative(Pellam::List::fromList(input.chunks)));
  const std::string detail = "one thread: " + std::to_string(one.bytes.size()) + " bytes, " +
                             one.message + "; " + std::to_string(threads) +
                             " threads, stretches of " + std::to_string(stretch) + ": " +
                             std::to_string(many.bytes.size()) + " bytes, " + many.message;
  PellamFuzz::fuzzCheck(many.bytes == one.bytes, "the outputs differ", detail);
  PellamFuzz::fuzzCheck(many.kind == one.kind && many.message == one.message, "the errors differ",
                        detail);
  return 0;
}
