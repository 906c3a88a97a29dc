// Builders: many small pieces of output (text, numbers, bytes) rendered into
// one buffer, which reaches the byte sink as a few large chunks. A flush
// builder pushes out what is pending and an empty chunk (the flush request).
#include <cstdint>
#include <iostream>
#include <pellam/pellam.hpp>
#include <string_view>
#include <vector>

int main() {
  using Pellam::Builder;
  using Pellam::ByteString;

  auto [sink, takeChunks] = Pellam::listOutputStream<ByteString>();
  Pellam::OutputStream<Builder> out = Pellam::builderStream(sink);

  // 10000 CSV rows, each made of five builders; none of them allocates.
  for (std::int64_t i = 0; i < 10000; ++i) {
    Builder row = Builder::decimal(i) + Builder::character(',') + Builder::hex(i * 255) +
                  Builder::character(',') + Builder::floating(static_cast<double>(i) / 8) +
                  Builder::character('\n');
    Pellam::write(row, out);
  }
  Pellam::write(Builder::flush(), out);
  std::vector<ByteString> beforeEnd = takeChunks();

  Pellam::write(Builder::string("# done\n"), out);
  Pellam::write(std::nullopt, out);  // end of stream: the rest goes out
  std::vector<ByteString> afterEnd = takeChunks();

  std::int64_t bytes = 0;
  int emptyChunks = 0;
  for (const ByteString& c : beforeEnd) {
    bytes += c.size();
    emptyChunks += c.empty();
  }
  std::cout << "10000 rows became " << beforeEnd.size() << " chunks (" << bytes << " bytes, "
            << emptyChunks << " empty chunk from the flush)\n";
  ByteString text = ByteString::concat(beforeEnd);
  std::string_view rows = text.view();
  std::cout << "first row: " << rows.substr(0, rows.find('\n')) << '\n';
  std::cout << "last row:  " << rows.substr(rows.rfind('\n', rows.size() - 2) + 1);
  std::cout << "after the end: " << afterEnd.size() << " chunk: " << afterEnd.at(0);

  return emptyChunks == 1 && beforeEnd.back().empty() && afterEnd.size() == 1 ? 0 : 1;
}
