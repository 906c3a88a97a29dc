// Code written against iostreams, reading and writing Pellam streams:
// an OutputStreamWriter writes through a gzip compressor, and an
// InputStreamReader reads the gunzipped bytes back with std::getline and >>.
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
using namespace Pellam::IOStream;
using namespace Pellam::Internal;
using namespace Pellam::List;
using namespace Pellam::Zlib;

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    using Pellam::ByteString;

    auto [sink, takeCompressed] = listOutputStream<ByteString>();
    {
      Pellam::OutputStreamWriter out(gzip(Pellam::defaultCompressionLevel, sink));
      out.exceptions(std::ios::badbit);  // a failing sink throws instead of setting badbit
      out << "# squares\n";
      for (int i = 1; i <= 100; ++i) out << i << ' ' << i * i << '\n';
      out.finish();  // writes the buffered bytes, then the end of stream: gzip finishes
    }
    std::vector<ByteString> compressed = takeCompressed();
    std::int64_t compressedBytes = 0;
    for (const ByteString& c : compressed) compressedBytes += c.size();
    out << "wrote " << compressedBytes << " gzip bytes through std::ostream\n";

    Pellam::InputStreamReader in(gunzip(fromList(compressed)));
    // Without this, corrupt data would set badbit and end the loop below as
    // quietly as the end of the data does.
    in.exceptions(std::ios::badbit);
    std::string header;
    std::getline(in, header);
    long long n = 0, square = 0, sum = 0;
    int rows = 0;
    while (in >> n >> square) {
      if (square != n * n) return 1;
      sum += square;
      ++rows;
    }
    out << "read back \"" << header << "\" and " << rows << " rows; sum of squares " << sum << '\n';

    // The other direction: an existing std::ostream as a Pellam byte sink.
    Pellam::OutputStream<ByteString> console = ostreamToOutputStream(out);
    connect(fromList<ByteString>({ByteString("out as an "), ByteString("OutputStream\n")}),
            console);
    out.flush();
    return rows == 100 && sum == 338350 ? 0 : 1;
  });
}
