// The lines of a gzip file that contain "ERROR", copied to standard output
// in constant memory: `example_grep_gzip log.gz | head`. runMain makes it a
// well-behaved Unix tool: a reader that goes early (head) ends it quietly, a
// truncated or corrupt file prints "example_grep_gzip: message" after every
// good line before the fault, with a non-zero status.
#include <pellam/ByteString.hpp>
#include <pellam/Combinators.hpp>
#include <pellam/File.hpp>
#include <pellam/Handle.hpp>
#include <pellam/Program.hpp>
#include <pellam/Zlib.hpp>
#include <stdexcept>
#include <string_view>

int main(int argc, char** argv) {
  using namespace Pellam;
  using namespace Pellam::ByteStreams;
  using namespace Pellam::Combinators;
  return Program::runMain(argc, argv, [&] {
    if (argc != 2) throw std::invalid_argument("usage: example_grep_gzip FILE.gz");
    File::withFileAsInput(argv[1], [](InputStream<ByteString> in) {
      auto errors = filter(
          [](const ByteString& line) {
            return line.view().find("ERROR") != std::string_view::npos;
          },
          lines(Zlib::gunzip(in)));
      Internal::connect(errors, unlines(HandleStreams::stdOut()));
    });
  });
}
