// Builders: many small pieces of output (text, numbers, bytes) rendered into
// one buffer, which reaches the byte sink as a few large chunks. A flush
// builder pushes out what is pending and an empty chunk (the flush request).
#include <cstdint>
#include <iostream>
#include <pellam/Builder.hpp>
#include <pellam/ByteString.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Program.hpp>
#include <string_view>
#include <vector>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::BuilderStreams;
using namespace Pellam::ByteStreams;
using namespace Pellam::HandleStreams;
using namespace Pellam::Internal;
using namespace Pellam::List;

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    using Pellam::Builder;
    using Pellam::ByteString;

    auto [sink, takeChunks] = listOutputStream<ByteString>();
    Pellam::OutputStream<Builder> csv = builderStream(sink);

    // 10000 CSV rows, each made of five builders; none of them allocates.
    for (std::int64_t i = 0; i < 10000; ++i) {
      Builder row = Builder::decimal(i) + Builder::character(',') + Builder::hex(i * 255) +
                    Builder::character(',') + Builder::floating(static_cast<double>(i) / 8) +
                    Builder::character('\n');
      write(row, csv);
    }
    write(Builder::flush(), csv);
    std::vector<ByteString> beforeEnd = takeChunks();

    write(Builder::string("# done\n"), csv);
    write(std::nullopt, csv);  // end of stream: the rest goes out
    std::vector<ByteString> afterEnd = takeChunks();

    std::int64_t bytes = 0;
    int emptyChunks = 0;
    for (const ByteString& c : beforeEnd) {
      bytes += c.size();
      emptyChunks += c.empty();
    }
    out << "10000 rows became " << beforeEnd.size() << " chunks (" << bytes << " bytes, "
        << emptyChunks << " empty chunk from the flush)\n";
    ByteString text = ByteString::concat(beforeEnd);
    std::string_view rows = text.view();
    out << "first row: " << rows.substr(0, rows.find('\n')) << '\n';
    out << "last row:  " << rows.substr(rows.rfind('\n', rows.size() - 2) + 1);
    out << "after the end: " << afterEnd.size() << " chunk: " << afterEnd.at(0);

    out.flush();
    return emptyChunks == 1 && beforeEnd.back().empty() && afterEnd.size() == 1 ? 0 : 1;
  });
}
