// Lines, words and a substring search over a file: the file is written with
// withFileAsOutput, then read back three times with withFileAsInput, each
// time through a different byte-stream splitter. The file lives in a
// temporary directory that is removed at the end.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <pellam/pellam.hpp>
#include <string>
#include <variant>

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

int main() {
  TempDir dir;
  const std::filesystem::path poem = dir.path / "poem.txt";

  Pellam::withFileAsOutput(poem, [](const Pellam::OutputStream<Pellam::ByteString>& out) {
    Pellam::OutputStream<Pellam::ByteString> lineSink = Pellam::unlines(out);
    for (const char* line :
         {"the stream flows on", "  one chunk at a time", "", "the end is sticky"})
      Pellam::write(Pellam::ByteString(line), lineSink);
  });

  // Each withFileAsInput opens the file, runs the function and closes it.
  // lines cuts at every line feed, so the one that ends the file is followed
  // by a last, empty line: four lines of text give five pieces.
  std::vector<Pellam::ByteString> lines = Pellam::withFileAsInput(
      poem,
      [](Pellam::InputStream<Pellam::ByteString> in) { return Pellam::toList(Pellam::lines(in)); });
  for (std::size_t i = 0; i < lines.size(); ++i) std::cout << i + 1 << ": [" << lines[i] << "]\n";

  std::int64_t wordCount =
      Pellam::withFileAsInput(poem, [](Pellam::InputStream<Pellam::ByteString> in) {
        return Pellam::fold([](std::int64_t n, const Pellam::ByteString&) { return n + 1; },
                            std::int64_t{0}, Pellam::words(in));
      });
  std::cout << "words: " << wordCount << '\n';

  // search cuts the input into Match / NoMatch runs; count the matches.
  std::int64_t matches =
      Pellam::withFileAsInput(poem, [](Pellam::InputStream<Pellam::ByteString> in) {
        return Pellam::fold(
            [](std::int64_t n, const Pellam::MatchInfo& m) {
              return n + (std::holds_alternative<Pellam::Match>(m) ? 1 : 0);
            },
            std::int64_t{0}, Pellam::search(Pellam::ByteString("the"), in));
      });
  std::cout << "occurrences of \"the\": " << matches << '\n';

  return lines.size() == 5 && lines[4].empty() && wordCount == 13 && matches == 2 ? 0 : 1;
}
