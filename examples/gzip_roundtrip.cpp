// gzip and gunzip in memory, and how to cap what a decompressor may produce:
// a small input can expand to gigabytes, so wrap the decompressed stream in
// throwIfProducesMoreThan wherever the input is not trusted.
#include <cstdint>
#include <iostream>
#include <pellam/pellam.hpp>
#include <string>
#include <vector>

namespace {

using Pellam::ByteString;

// The gzip form of `chunks`, as the list of compressed chunks written.
std::vector<ByteString> gzipped(const std::vector<ByteString>& chunks) {
  return Pellam::outputToList<ByteString>([&](const Pellam::OutputStream<ByteString>& sink) {
    Pellam::OutputStream<ByteString> compressor =
        Pellam::gzip(Pellam::defaultCompressionLevel, sink);
    Pellam::writeList(chunks, compressor);
    Pellam::write(std::nullopt, compressor);  // finishes the gzip member
  });
}

std::int64_t totalSize(const std::vector<ByteString>& chunks) {
  std::int64_t n = 0;
  for (const ByteString& c : chunks) n += c.size();
  return n;
}

}  // namespace

int main() {
  std::vector<ByteString> original;
  for (int i = 0; i < 1000; ++i)
    original.emplace_back("line " + std::to_string(i) + " of a repetitive text\n");
  std::vector<ByteString> compressed = gzipped(original);
  std::cout << "original " << totalSize(original) << " bytes, gzip " << totalSize(compressed)
            << " bytes\n";

  // Decompress with a generous cap: 1 MiB.
  Pellam::InputStream<ByteString> restored =
      Pellam::throwIfProducesMoreThan(1 << 20, Pellam::gunzip(Pellam::fromList(compressed)));
  ByteString joined = ByteString::concat(Pellam::toList(restored));
  bool same = joined == ByteString::concat(original);
  std::cout << "round trip " << (same ? "restores every byte" : "LOST DATA") << '\n';

  // A bomb: 64 MiB of zeros packs into a few kilobytes.
  std::vector<ByteString> zeros(
      64, ByteString::create(1 << 20, [](char* p, std::int64_t n) { std::fill(p, p + n, '\0'); }));
  std::vector<ByteString> bomb = gzipped(zeros);
  std::cout << "bomb: " << totalSize(bomb) << " compressed bytes\n";

  std::int64_t delivered = 0;
  bool stopped = false;
  try {
    for (const ByteString& chunk :
         Pellam::throwIfProducesMoreThan(1 << 20, Pellam::gunzip(Pellam::fromList(bomb))))
      delivered += chunk.size();
  } catch (const Pellam::TooManyBytesReadException& e) {
    stopped = true;
    std::cout << "capped at 1 MiB: \"" << e.what() << "\" after " << delivered << " bytes\n";
  }
  return same && stopped && delivered <= (1 << 20) ? 0 : 1;
}
