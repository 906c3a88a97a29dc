// Arrays and streams: collect a stream into a Vector, read one back as a
// stream, cut a stream into fixed-size arrays, and collect what a function
// writes with outputToVector.
#include <cstdint>
#include <iostream>
#include <pellam/Combinators.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/Program.hpp>
#include <pellam/Vector.hpp>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::Combinators;
using namespace Pellam::HandleStreams;
using namespace Pellam::Internal;
using namespace Pellam::VectorStreams;

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    // The squares of 0..99 collected into one array (the fill buffer doubles
    // from 64 slots; the result is a view of it, no final copy).
    Pellam::InputStream<std::int64_t> squares = unfoldM(
        [](std::int64_t i) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
          if (i == 100) return std::nullopt;
          return std::pair{i * i, i + 1};
        },
        std::int64_t{0});
    Pellam::Vector<std::int64_t> all = toVector(squares);
    out << "collected " << all.length() << " squares, the last " << all[all.length() - 1] << '\n';

    // Read it back in arrays of 32: three full ones and a short last one.
    Pellam::InputStream<Pellam::Vector<std::int64_t>> blocks = chunkVector(32, fromVector(all));
    std::int64_t blockCount = 0;
    for (const Pellam::Vector<std::int64_t>& block : blocks) {
      std::int64_t sum = 0;
      for (std::int64_t x : block) sum += x;
      out << "block " << blockCount++ << ": " << block.length() << " elements, sum " << sum << '\n';
    }

    // Collect whatever a function writes to a sink.
    Pellam::Vector<double> halves =
        outputToVector<double>([&](const Pellam::OutputStream<double>& out) {
          for (std::int64_t x : all.slice(0, 5)) write(static_cast<double>(x) / 2, out);
        });
    out << "halves of the first five:";
    for (double h : halves) out << ' ' << h;
    out << '\n';

    out.flush();
    return all.length() == 100 && blockCount == 4 && halves.length() == 5 ? 0 : 1;
  });
}
