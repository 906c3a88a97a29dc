// Lines, words and a substring search over a file: the file is written with
// withFileAsOutput, then read back three times with withFileAsInput, each
// time through a different byte-stream splitter. The file lives in a
// temporary directory that is removed at the end.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <pellam/ByteString.hpp>
#include <pellam/Combinators.hpp>
#include <pellam/File.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Program.hpp>
#include <string>
#include <variant>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::ByteStreams;
using namespace Pellam::Combinators;
using namespace Pellam::File;
using namespace Pellam::HandleStreams;
using namespace Pellam::Internal;
using namespace Pellam::List;

namespace {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pellam-example-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    TempDir dir;
    const std::filesystem::path poem = dir.path / "poem.txt";

    withFileAsOutput(poem, [](const Pellam::OutputStream<Pellam::ByteString>& out) {
      Pellam::OutputStream<Pellam::ByteString> lineSink = unlines(out);
      for (const char* line :
           {"the stream flows on", "  one chunk at a time", "", "the end is sticky"})
        write(Pellam::ByteString(line), lineSink);
    });

    // Each withFileAsInput opens the file, runs the function and closes it.
    // lines cuts at every line feed, so the one that ends the file is followed
    // by a last, empty line: four lines of text give five pieces.
    std::vector<Pellam::ByteString> pieces = withFileAsInput(
        poem, [](Pellam::InputStream<Pellam::ByteString> in) { return toList(lines(in)); });
    for (std::size_t i = 0; i < pieces.size(); ++i) out << i + 1 << ": [" << pieces[i] << "]\n";

    std::int64_t wordCount = withFileAsInput(poem, [](Pellam::InputStream<Pellam::ByteString> in) {
      return fold([](std::int64_t n, const Pellam::ByteString&) { return n + 1; }, std::int64_t{0},
                  words(in));
    });
    out << "words: " << wordCount << '\n';

    // search cuts the input into Match / NoMatch runs; count the matches.
    std::int64_t matches = withFileAsInput(poem, [](Pellam::InputStream<Pellam::ByteString> in) {
      return fold(
          [](std::int64_t n, const Pellam::MatchInfo& m) {
            return n + (std::holds_alternative<Pellam::Match>(m) ? 1 : 0);
          },
          std::int64_t{0}, search(Pellam::ByteString("the"), in));
    });
    out << "occurrences of \"the\": " << matches << '\n';

    out.flush();
    return pieces.size() == 5 && pieces[4].empty() && wordCount == 13 && matches == 2 ? 0 : 1;
  });
}
