// A child process as three byte streams: feed `sort` some lines on its
// standard input, end that stream (which closes the pipe, so sort sees the
// end of its input), read the sorted lines back, and wait for the exit.
#include <iostream>
#include <pellam/ByteString.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Process.hpp>
#include <pellam/Program.hpp>
#include <vector>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::ByteStreams;
using namespace Pellam::HandleStreams;
using namespace Pellam::Internal;
using namespace Pellam::List;
using namespace Pellam::Process;

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    using Pellam::ByteString;

    Pellam::Process::InteractiveProcess sort = runInteractiveProcess("sort", {});

    Pellam::OutputStream<ByteString> toSort = unlines(sort._stdIn);
    for (const char* fruit : {"pear", "apple", "fig", "cherry", "banana"})
      write(ByteString(fruit), toSort);
    write(std::nullopt, toSort);  // closes sort's standard input

    std::vector<ByteString> sorted = toList(lines(sort._stdOut));
    // sort ends its output with a line feed, after which lines gives one last,
    // empty piece.
    if (!sorted.empty() && sorted.back().empty()) sorted.pop_back();
    std::vector<ByteString> errors = toList(sort._stdErr);
    Pellam::ExitStatus status = sort._process.wait();

    for (const ByteString& line : sorted) out << line << '\n';
    out << "sort exited with code " << status._code << ", " << errors.size()
        << " chunks on standard error\n";

    bool inOrder = sorted.size() == 5 && sorted.front() == ByteString("apple") &&
                   sorted.back() == ByteString("pear");
    out.flush();
    return status.success() && inOrder ? 0 : 1;
  });
}
