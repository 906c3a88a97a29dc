// A program outside the project that uses Pellam the way any consumer would,
// touching the compiled parts of several modules, so that a shared library
// that failed to export them fails to link here.
#include <pellam/pellam.hpp>

#include <iostream>

int main() {
  using namespace Pellam;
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
  bool ok = back.size() == 3 && matches == 1 && textBytes == 26 && back.front() == ByteString("hello, consumer");
  return ok ? 0 : 1;
}
