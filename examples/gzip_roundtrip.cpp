// gzip and gunzip in memory, and how to cap what a decompressor may produce:
// a small input can expand to gigabytes, so wrap the decompressed stream in
// throwIfProducesMoreThan wherever the input is not trusted.
#include <cstdint>
#include <iostream>
#include <pellam/ByteString.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Program.hpp>
#include <pellam/Zlib.hpp>
#include <string>
#include <vector>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::ByteStreams;
using namespace Pellam::HandleStreams;
using namespace Pellam::Internal;
using namespace Pellam::List;
using namespace Pellam::Zlib;

namespace {

using Pellam::ByteString;

// The gzip form of `chunks`, as the list of compressed chunks written.
std::vector<ByteString> gzipped(const std::vector<ByteString>& chunks) {
  return outputToList<ByteString>([&](const Pellam::OutputStream<ByteString>& sink) {
    Pellam::OutputStream<ByteString> compressor = gzip(Pellam::defaultCompressionLevel, sink);
    writeList(chunks, compressor);
    write(std::nullopt, compressor);  // finishes the gzip member
  });
}

std::int64_t totalSize(const std::vector<ByteString>& chunks) {
  std::int64_t n = 0;
  for (const ByteString& c : chunks) n += c.size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    std::vector<ByteString> original;
    for (int i = 0; i < 1000; ++i)
      original.emplace_back("line " + std::to_string(i) + " of a repetitive text\n");
    std::vector<ByteString> compressed = gzipped(original);
    out << "original " << totalSize(original) << " bytes, gzip " << totalSize(compressed)
        << " bytes\n";

    // Decompress with a generous cap: 1 MiB.
    Pellam::InputStream<ByteString> restored =
        throwIfProducesMoreThan(1 << 20, gunzip(fromList(compressed)));
    ByteString joined = ByteString::concat(toList(restored));
    bool same = joined == ByteString::concat(original);
    out << "round trip " << (same ? "restores every byte" : "LOST DATA") << '\n';

    // A bomb: 64 MiB of zeros packs into a few kilobytes.
    std::vector<ByteString> zeros(64, ByteString::create(1 << 20, [](char* p, std::int64_t n) {
                                    std::fill(p, p + n, '\0');
                                  }));
    std::vector<ByteString> bomb = gzipped(zeros);
    out << "bomb: " << totalSize(bomb) << " compressed bytes\n";

    std::int64_t delivered = 0;
    bool stopped = false;
    try {
      for (const ByteString& chunk : throwIfProducesMoreThan(1 << 20, gunzip(fromList(bomb))))
        delivered += chunk.size();
    } catch (const Pellam::TooManyBytesReadException& e) {
      stopped = true;
      out << "capped at 1 MiB: \"" << e.what() << "\" after " << delivered << " bytes\n";
    }
    out.flush();
    return same && stopped && delivered <= (1 << 20) ? 0 : 1;
  });
}
