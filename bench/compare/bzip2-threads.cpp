// bzip2 decompression on a given number of threads, file to standard
// output, for the comparison with lbzip2 -d (the pellam tool's decompress
// reads on one thread).
//
//   bzip2-threads THREADS FILE
#include <cstdlib>
#include <iostream>
#include <pellam/Combinators.hpp>
#include <pellam/Compression.hpp>
#include <pellam/File.hpp>
#include <pellam/Handle.hpp>
#include <pellam/Internal.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bzip2-threads THREADS FILE\n";
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  try {
    Pellam::File::withFileAsInput(argv[2], [&](Pellam::InputStream<Pellam::ByteString> in) {
      Pellam::Internal::connect(Pellam::Compression::unbzip2Parallel(threads, std::move(in)),
                                Pellam::HandleStreams::stdOut());
    });
  } catch (const std::exception& e) {
    std::cerr << "bzip2-threads: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
