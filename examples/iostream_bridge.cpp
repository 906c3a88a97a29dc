// Code written against iostreams, reading and writing Pellam streams:
// an OutputStreamWriter writes through a gzip compressor, and an
// InputStreamReader reads the gunzipped bytes back with std::getline and >>.
#include <iostream>
#include <pellam/pellam.hpp>
#include <string>
#include <vector>

int main() {
  using Pellam::ByteString;

  auto [sink, takeCompressed] = Pellam::listOutputStream<ByteString>();
  {
    Pellam::OutputStreamWriter out(Pellam::gzip(Pellam::defaultCompressionLevel, sink));
    out.exceptions(std::ios::badbit);  // a failing sink throws instead of setting badbit
    out << "# squares\n";
    for (int i = 1; i <= 100; ++i) out << i << ' ' << i * i << '\n';
    out.finish();  // writes the buffered bytes, then the end of stream: gzip finishes
  }
  std::vector<ByteString> compressed = takeCompressed();
  std::int64_t compressedBytes = 0;
  for (const ByteString& c : compressed) compressedBytes += c.size();
  std::cout << "wrote " << compressedBytes << " gzip bytes through std::ostream\n";

  Pellam::InputStreamReader in(Pellam::gunzip(Pellam::fromList(compressed)));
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
  std::cout << "read back \"" << header << "\" and " << rows << " rows; sum of squares " << sum
            << '\n';

  // The other direction: an existing std::ostream as a Pellam byte sink.
  Pellam::OutputStream<ByteString> console = Pellam::ostreamToOutputStream(std::cout);
  Pellam::connect(
      Pellam::fromList<ByteString>({ByteString("std::cout as an "), ByteString("OutputStream\n")}),
      console);
  return rows == 100 && sum == 338350 ? 0 : 1;
}
