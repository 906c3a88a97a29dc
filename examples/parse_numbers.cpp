// Parsing a byte stream into values with parserToInputStream: the parser is
// fed the chunks as they come, so a number split across two chunks is still
// one number, and what the parser has not consumed stays in the source.
#include <cstdint>
#include <iostream>
#include <optional>
#include <pellam/ByteString.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Parse.hpp>
#include <pellam/Program.hpp>
#include <vector>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::ByteStreams;
using namespace Pellam::HandleStreams;
using namespace Pellam::Internal;
using namespace Pellam::List;

namespace P = Pellam::Parse;

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    using Pellam::ByteString;
    using MaybeNumber = std::optional<std::int64_t>;

    // Skip white space; then either the input is over (end of the stream of
    // numbers) or a signed decimal follows.
    Pellam::Parser<MaybeNumber> number =
        P::skipSpace() >>
        ((P::endOfInput() >> P::pure(MaybeNumber())) |
         P::signed_(P::decimal<std::int64_t>()).map([](std::int64_t v) { return MaybeNumber(v); }));

    // Chunk boundaries fall inside "-34" and "56".
    std::vector<ByteString> chunks = {ByteString("12 -3"), ByteString("4 5"),
                                      ByteString("6\n  7 \n")};
    std::vector<std::int64_t> values = toList(P::parserToInputStream(number, fromList(chunks)));
    std::int64_t sum = 0;
    out << "parsed:";
    for (std::int64_t v : values) {
      out << ' ' << v;
      sum += v;
    }
    out << "\nsum: " << sum << '\n';

    // Bad input: the values before it are delivered, then the read that meets
    // it throws ParseException; the unparsed bytes are back in the source.
    Pellam::InputStream<ByteString> source = fromList<ByteString>({ByteString("1 2 x3")});
    Pellam::InputStream<std::int64_t> numbers = P::parserToInputStream(number, source);
    std::int64_t good = 0;
    bool threw = false;
    try {
      while (std::optional<std::int64_t> v = read(numbers)) good += *v;
    } catch (const Pellam::ParseException& e) {
      threw = true;
      out << "after " << good << " (1 + 2): " << e.what() << '\n';
    }
    std::optional<ByteString> rest = read(source);
    out << "left in the source: \"" << (rest ? rest->view() : "") << "\"\n";

    out.flush();
    return sum == 12 - 34 + 56 + 7 && threw && good == 3 ? 0 : 1;
  });
}
