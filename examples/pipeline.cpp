// A first pipeline: numbers from a list, mapped, filtered, folded, with a
// value pushed back along the way.

#include <cstdint>
#include <iostream>
#include <pellam/Combinators.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Program.hpp>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::Combinators;
using namespace Pellam::HandleStreams;
using namespace Pellam::Internal;
using namespace Pellam::List;

int main(int argc, char** argv) {
  using namespace Pellam;
  return Program::runMain(argc, argv, [&] {
    OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report

    InputStream<std::int64_t> numbers = fromList<std::int64_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

    // Look at the first value without consuming it.
    out << "first value: " << *peek(numbers) << '\n';

    InputStream<std::int64_t> squares = map([](std::int64_t x) { return x * x; }, numbers);
    InputStream<std::int64_t> evenSquares =
        filter([](std::int64_t x) { return x % 2 == 0; }, squares);

    // Read one value, then change our mind and push it back: it is read again.
    std::optional<std::int64_t> one = read(evenSquares);
    out << "read " << *one << ", pushing it back\n";
    unRead(*one, evenSquares);

    std::int64_t sum = fold([](std::int64_t acc, std::int64_t x) { return acc + x; },
                            std::int64_t{0}, evenSquares);
    out << "sum of the even squares of 1..10: " << sum << '\n';
    out << "end of stream is sticky: " << (atEOF(evenSquares) ? "yes" : "no") << '\n';
    out.flush();
    return sum == 220 ? 0 : 1;
  });
}
