// Tracing: debugInputBS wraps a byte stream and reports every read and every
// push-back to a sink, here standard output through ostreamToOutputStream.
// Put one under a splitter to see how splitOn reads its source and pushes
// back the rest of each chunk. (The trace shows chunks as they are, without
// escaping; records separated by ';' keep each trace line on one line.)
#include <iostream>
#include <pellam/pellam.hpp>
#include <vector>

int main() {
  using Pellam::ByteString;

  Pellam::OutputStream<ByteString> trace = Pellam::ostreamToOutputStream(std::cout);
  Pellam::InputStream<ByteString> source = Pellam::fromList<ByteString>(
      {ByteString("alpha;be"), ByteString("ta;a record long enough to be condensed in the trace")});
  Pellam::InputStream<ByteString> traced =
      Pellam::debugInputBS(ByteString("source"), trace, source);

  std::vector<ByteString> records;
  for (const ByteString& r : Pellam::splitOn([](unsigned char b) { return b == ';'; }, traced)) {
    std::cout << "  => record: " << r << '\n';
    records.push_back(r);
  }
  return records.size() == 3 && records[1] == ByteString("beta") ? 0 : 1;
}
