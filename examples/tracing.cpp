// Tracing: debugInputBS wraps a byte stream and reports every read and every
// push-back to a sink, here the program's std::ostream over stdOut() through
// ostreamToOutputStream, so that the trace and the records keep their order.
// Put one under a splitter to see how splitOn reads its source and pushes
// back the rest of each chunk. (The trace shows chunks as they are, without
// escaping; records separated by ';' keep each trace line on one line.)
#include <iostream>
#include <pellam/ByteString.hpp>
#include <pellam/Debug.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Program.hpp>
#include <vector>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::ByteStreams;
using namespace Pellam::Debug;
using namespace Pellam::HandleStreams;
using namespace Pellam::IOStream;
using namespace Pellam::Internal;
using namespace Pellam::List;

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    using Pellam::ByteString;

    Pellam::OutputStream<ByteString> trace = ostreamToOutputStream(out);
    Pellam::InputStream<ByteString> source =
        fromList<ByteString>({ByteString("alpha;be"),
                              ByteString("ta;a record long enough to be condensed in the trace")});
    Pellam::InputStream<ByteString> traced = debugInputBS(ByteString("source"), trace, source);

    std::vector<ByteString> records;
    for (const ByteString& r : splitOn([](unsigned char b) { return b == ';'; }, traced)) {
      out << "  => record: " << r << '\n';
      records.push_back(r);
    }
    out.flush();
    return records.size() == 3 && records[1] == ByteString("beta") ? 0 : 1;
  });
}
