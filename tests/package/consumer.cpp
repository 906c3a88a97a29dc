// A program outside the project that uses Pellam the way any consumer would,
// touching the compiled parts of several modules, so that a shared library
// that failed to export them fails to link here.
#include <pellam/Version.hpp>
#include <pellam/pellam.hpp>

#include <iostream>
#include <string>

// The version macros are usable by the preprocessor, and agree with each other.
#if !defined(PELLAM_VERSION_MAJOR) || !defined(PELLAM_VERSION_MINOR) || \
    !defined(PELLAM_VERSION_PATCH) ||                                   \
    PELLAM_VERSION !=                                                   \
        PELLAM_VERSION_MAJOR * 10000 + PELLAM_VERSION_MINOR * 100 + PELLAM_VERSION_PATCH
#error "the Pellam version macros are missing or inconsistent"
#endif

int main(int argc, char** argv) {
  using namespace Pellam;
  // `consumer --version` prints the version the headers carry, for the
  // package test to compare with the package's own.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::string composed = std::to_string(PELLAM_VERSION_MAJOR) + "." +
                           std::to_string(PELLAM_VERSION_MINOR) + "." +
                           std::to_string(PELLAM_VERSION_PATCH);
    std::cout << PELLAM_VERSION_STRING << '\n';
    return composed == PELLAM_VERSION_STRING ? 0 : 1;
  }
  auto [sink, take] = listOutputStream<ByteString>();
  connect(fromList<ByteString>({"hello, consumer\n", "second line\n"}), gzip(6, sink));
  std::vector<ByteString> back = toList(lines(gunzip(fromList(take()))));
  std::int64_t matches = 0;
  for (const MatchInfo& m : search(ByteString("line"), fromList(back))) {
    matches += std::holds_alternative<Match>(m);
  }
  std::int64_t textBytes = 0;
  for (const Text& t : decodeUtf8(fromList(back))) textBytes += t.sizeBytes();
  write(ByteString(back.front().take(5).toString() + "\n"), stdOut());
  write(std::nullopt, stdOut());
  bool ok = back.size() == 3 && matches == 1 && textBytes == 26 &&
            back.front() == ByteString("hello, consumer");
  return ok ? 0 : 1;
}
