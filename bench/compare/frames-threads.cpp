// zstd and lz4 on a given number of threads, file to standard output, for
// the comparison with pzstd, zstd and lz4 (the pellam tool's decompress
// reads on one thread).
//
//   frames-threads unzstd|unlz4|zstd|lz4 THREADS FILE
//     unzstd, unlz4: decompress; zstd: zstdFrames at level 3 (8 MiB frames);
//     lz4: lz4Parallel at level 1
#include <cstdlib>
#include <iostream>
#include <pellam/Combinators.hpp>
#include <pellam/Compression.hpp>
#include <pellam/File.hpp>
#include <pellam/Handle.hpp>
#include <pellam/Internal.hpp>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: frames-threads unzstd|unlz4|zstd|lz4 THREADS FILE\n";
    return 2;
  }
  const std::string mode = argv[1];
  const int threads = std::atoi(argv[2]);
  namespace C = Pellam::Compression;
  try {
    Pellam::File::withFileAsInput(argv[3], [&](Pellam::InputStream<Pellam::ByteString> in) {
      auto out = Pellam::HandleStreams::stdOut();
      if (mode == "unzstd") {
        Pellam::Internal::connect(C::unzstd(std::move(in), threads), out);
      } else if (mode == "unlz4") {
        Pellam::Internal::connect(C::unlz4(std::move(in), threads), out);
      } else if (mode == "zstd") {
        Pellam::Internal::connect(in, C::zstdFrames(3, threads, out));
      } else if (mode == "lz4") {
        Pellam::Internal::connect(in, C::lz4Parallel(1, threads, out));
      } else {
        std::cerr << "frames-threads: unknown mode " << mode << "\n";
        std::exit(2);
      }
    });
  } catch (const std::exception& e) {
    std::cerr << "frames-threads: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
