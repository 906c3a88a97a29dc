// compress -> decompress and gzip -> gunzip round trips. The input's chunks
// are written to the compressor as they are cut; an empty chunk is a flush
// request. Checked:
//   - at every flush the compressor passes an empty chunk on, and what it has
//     written so far decodes (with zlib itself) to exactly the bytes written
//     before the flush;
//   - end of stream reaches the sink once, writes after it are ignored;
//   - the compressed stream, cut again by the same sizes (empty chunks now
//     being flush requests to the decompressor), decodes to the input.
// Settings bytes: format (zlib or gzip) and level (-1..10, clamped inside).
#include "FuzzInput.hpp"

#include <pellam/Internal/Primitives.hpp>
#include <pellam/Zlib/Compression.hpp>

#include <zlib.h>

namespace {

using Pellam::ByteString;
using PellamFuzz::fuzzCheck;

// Decodes the compressor's output as it arrives, with zlib's own inflater.
class Checker {
 public:
  explicit Checker(int windowBits) { inflateInit2(&z_, windowBits); }
  ~Checker() { inflateEnd(&z_); }
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  void add(std::string_view compressed) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z_.avail_in = static_cast<uInt>(compressed.size());
    char buffer[16384];
    while (z_.avail_in > 0 || more_) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = sizeof buffer;
      const int rc = inflate(&z_, Z_SYNC_FLUSH);
      decoded_.append(buffer, sizeof buffer - z_.avail_out);
      more_ = z_.avail_out == 0;
      if (rc == Z_STREAM_END) ended_ = true;
      fuzzCheck(rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR,
                "the compressor's output is not valid for zlib", z_.msg ? z_.msg : "");
      if (rc != Z_OK) break;
    }
  }
  const std::string& decoded() const { return decoded_; }
  bool ended() const { return ended_; }

 private:
  z_stream z_{};
  std::string decoded_;
  bool more_ = false;
  bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> settings = PellamFuzz::takeSettings(data, size, 2);
  const bool useGzip = settings[0] & 1;
  const Pellam::CompressionLevel level(static_cast<std::int64_t>(settings[1] % 12) - 1);
  const int windowBits = useGzip ? Pellam::gzipBits : Pellam::compressBits;
  PellamFuzz::ChunkedInput input = PellamFuzz::chunkInput(data, size);

  struct Received {
    std::vector<std::optional<ByteString>> log;
  };
  auto received = std::make_shared<Received>();
  Pellam::OutputStream<ByteString> sink(
      [received](std::optional<ByteString> c) { received->log.push_back(std::move(c)); });
  Pellam::OutputStream<ByteString> compressor =
      useGzip ? Pellam::Zlib::gzip(level, sink) : Pellam::Zlib::compress(level, sink);

  Checker checker(windowBits);
  std::size_t checkedUpTo = 0;  // log entries already given to the checker
  std::string written;
  auto catchUp = [&] {
    for (; checkedUpTo < received->log.size(); ++checkedUpTo) {
      const auto& c = received->log[checkedUpTo];
      if (c) checker.add(c->view());
    }
  };
  for (const ByteString& chunk : input.chunks) {
    compressor._write(chunk);
    written.append(chunk.view());
    if (!chunk.empty()) continue;
    fuzzCheck(!received->log.empty() && received->log.back() && received->log.back()->empty(),
              "a flush is not passed on as an empty chunk");
    catchUp();
    fuzzCheck(checker.decoded() == written, "a flush does not make everything written decodable",
              "written " + std::to_string(written.size()) + ", decodable " +
                  std::to_string(checker.decoded().size()));
  }
  compressor._write(std::nullopt);
  compressor._write(ByteString("after the end"));
  compressor._write(std::nullopt);
  std::size_t ends = 0;
  for (const auto& c : received->log) ends += !c;
  fuzzCheck(ends == 1 && !received->log.back(), "end of stream is not passed on exactly once");
  catchUp();
  fuzzCheck(checker.ended(), "the compressed stream has no end");
  fuzzCheck(checker.decoded() == input.payload, "zlib decodes something else than was written");

  // Back through the library's own decompressor, cut by the same sizes.
  std::string compressed;
  for (const auto& c : received->log)
    if (c) compressed.append(c->view());
  auto chunks = PellamTest::cutBySizes(compressed, input.sizes);
  auto source = Pellam::List::fromList(chunks);
  auto decoder = useGzip ? Pellam::Zlib::gunzip(source) : Pellam::Zlib::decompress(source);
  std::string decoded;
  while (std::optional<ByteString> c = decoder._read()) decoded.append(c->view());
  fuzzCheck(
      decoded == input.payload, "the round trip changed the bytes",
      "in " + std::to_string(input.payload.size()) + " out " + std::to_string(decoded.size()));
  fuzzCheck(!decoder._read(), "the decompressor reads on after its end");
  return 0;
}
