// Shared by the tests of the zstd, xz, bzip2 and lz4 streams: the formats as
// a table (our streams and the format's own command-line tool), one-shot
// compression with flushes, draining with the error kept, and real files.
#pragma once

#include <filesystem>
#include <functional>
#include <pellam/Compression.hpp>

#include "Zlib/ZlibTesting.hpp"
#include "support/FaultInjection.hpp"

namespace CompressionTesting {

using Pellam::ByteString;
using Pellam::CompressionException;
using Pellam::CompressionFormat;
using Pellam::CompressionLevel;
using Pellam::InputStream;
using Pellam::OutputStream;
using ZlibTesting::cut;
using ZlibTesting::haveTool;
using ZlibTesting::randomBytes;
using ZlibTesting::recorder;
using ZlibTesting::Recording;
using ZlibTesting::runTool;
using ZlibTesting::sourceOf;
using ZlibTesting::textData;

struct Format {
  CompressionFormat format;
  const char* tool;  // the format's own command, reading stdin, writing stdout
  std::vector<int> levels;
  int top;  // the highest level; higher ones are clamped to it
};

inline const std::vector<Format>& newFormats() {
  static const std::vector<Format> formats = {
      {CompressionFormat::Zstd, "zstd", {1, 3, 9, 19}, 22},
      {CompressionFormat::Xz, "xz", {0, 1, 6, 9}, 9},
      {CompressionFormat::Bzip2, "bzip2", {1, 5, 9}, 9},
      {CompressionFormat::Lz4, "lz4", {0, 1, 9, 12}, 12},
  };
  return formats;
}

inline std::string paramName(const Format& f) { return std::string(Pellam::formatName(f.format)); }

// Compresses the chunks in order (empty ones are flushes) and ends the stream.
inline std::string compressChunks(CompressionFormat f, CompressionLevel level,
                                  const std::vector<ByteString>& chunks, int threads = 1) {
  auto rec = std::make_shared<Recording>();
  auto out = Pellam::Compression::compressor(f, level, recorder(rec), threads);
  for (const ByteString& c : chunks) out._write(c);
  out._write(std::nullopt);
  return rec->bytes();
}
inline std::string compressed(CompressionFormat f, const std::string& data,
                              CompressionLevel level = 3) {
  return compressChunks(f, level, {ByteString(data)});
}

struct Drained {
  std::string bytes;
  std::optional<CompressionException::Kind> error;
  std::string message;
};
inline Drained drainCatching(const InputStream<ByteString>& in) {
  Drained r;
  try {
    while (auto c = in._read()) r.bytes += c->view();
  } catch (const CompressionException& e) {
    r.error = e.kind();
    r.message = e.what();
  }
  return r;
}
inline Drained decompressed(CompressionFormat f, const std::string& data,
                            std::size_t chunk = 1 << 20) {
  return drainCatching(Pellam::Compression::decompressor(f, sourceOf(cut(data, chunk))));
}

// Real text: the first files under /usr/share/doc, up to about `size` bytes,
// made up to that size with generated text where the system has less (a
// minimal image keeps next to nothing there).
inline std::string documentation(std::size_t size) {
  std::string all;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && all.size() < size;
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() == ".gz") continue;
    all += ZlibTesting::readFile(it->path());
  }
  if (all.size() < size) all += ZlibTesting::textData(size - all.size());
  return all;
}

inline const char* kindText(std::optional<CompressionException::Kind> k) {
  return k ? Pellam::kindName(*k) : "none";
}

}  // namespace CompressionTesting
