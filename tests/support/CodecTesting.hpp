// The codec test kit, shared by the tests of every compression format:
// byte sources over chunk lists, sinks that record what reaches them,
// one-shot compression (with flushes) and decompression, draining with the
// error kept, generated and real test data, and running a format's own
// command-line tool over bytes through a scratch directory.
//
// Two format types pick the streams under test. Format (zlib, gzip) calls
// the zlib module's own streams, Pellam::Zlib::compress, gzip, decompress and
// gunzip; CompressionFormat calls the compression module's compressor and
// decompressor, which reach every format. The same helper names take either.
#pragma once

#include "support/Chunking.hpp"
#include "support/Draining.hpp"
#include "support/FaultInjection.hpp"
#include "support/ScratchDirectory.hpp"

#include <pellam/Compression.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Zlib.hpp>

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace CodecTesting {

using Pellam::ByteString;
using Pellam::CompressionException;
using Pellam::CompressionFormat;
using Pellam::CompressionLevel;
using Pellam::InputStream;
using Pellam::OutputStream;
using PellamTest::cut;
using PellamTest::drainBytes;
using PellamTest::readFile;
using PellamTest::ScratchDirectory;
using PellamTest::writeFile;

// Sources and sinks

// A source over the chunks, which records how many times it was read.
struct CountingSource {
  std::vector<ByteString> chunks;
  std::size_t next = 0;
  int reads = 0;
  std::optional<ByteString> read() {
    ++reads;
    if (next == chunks.size()) return std::nullopt;
    return chunks[next++];
  }
  void unRead(ByteString) {}
};

// A stream of the chunks; `spy`, when given, receives the source.
inline InputStream<ByteString> sourceOf(std::vector<ByteString> chunks,
                                        std::shared_ptr<CountingSource>* spy = nullptr) {
  auto s = std::make_shared<CountingSource>();
  s->chunks = std::move(chunks);
  if (spy) *spy = s;
  return Pellam::Internal::streamOver<ByteString>(s);
}

// Everything that reached a byte sink, in order; std::nullopt for each end.
struct Recording {
  std::vector<std::optional<std::string>> items;
  std::string bytes() const {
    std::string all;
    for (const auto& i : items) {
      if (i) all += *i;
    }
    return all;
  }
  int ends() const {
    int n = 0;
    for (const auto& i : items) n += !i;
    return n;
  }
};

inline OutputStream<ByteString> recorder(std::shared_ptr<Recording> r) {
  return OutputStream<ByteString>([r](std::optional<ByteString> v) {
    r->items.push_back(v ? std::optional<std::string>(v->toString()) : std::nullopt);
  });
}

// Draining with the error kept

// The bytes read until the end or a throw, and the error thrown, if any.
struct Drained {
  std::string bytes;
  std::optional<CompressionException::Kind> error;
  std::string message;
};

// Reads until the end or an Error (a CompressionException or one derived
// from it); any other exception escapes, so a test that names ZlibException
// fails when a zlib stream throws anything else.
template <class Error = CompressionException>
Drained drainCatching(const InputStream<ByteString>& in) {
  Drained r;
  try {
    while (auto c = in._read()) r.bytes += c->view();
  } catch (const Error& e) {
    r.error = e.kind();
    r.message = e.what();
  }
  return r;
}

inline const char* kindText(std::optional<CompressionException::Kind> k) {
  return k ? Pellam::kindName(*k) : "none";
}

// The zlib module's streams

// The two formats of the zlib module.
enum class Format { Zlib, Gzip };
inline const char* name(Format f) { return f == Format::Zlib ? "zlib" : "gzip"; }

// Compresses the chunks (written in this order, empty ones as flushes).
inline std::string compressChunks(Format f, CompressionLevel level,
                                  const std::vector<ByteString>& chunks) {
  auto rec = std::make_shared<Recording>();
  auto out = f == Format::Zlib ? Pellam::Zlib::compress(level, recorder(rec))
                               : Pellam::Zlib::gzip(level, recorder(rec));
  for (const ByteString& c : chunks) out._write(c);
  out._write(std::nullopt);
  return rec->bytes();
}
inline std::string compressed(Format f, const std::string& data,
                              CompressionLevel level = Pellam::defaultCompressionLevel) {
  return compressChunks(f, level, {ByteString(data)});
}

inline InputStream<ByteString> decoder(Format f, InputStream<ByteString> in) {
  return f == Format::Zlib ? Pellam::Zlib::decompress(std::move(in))
                           : Pellam::Zlib::gunzip(std::move(in));
}
// The decompressed bytes (a failure throws), read from chunks of `chunk`.
inline std::string decompressed(Format f, const std::string& data, std::size_t chunk = 1 << 20) {
  return drainBytes(decoder(f, sourceOf(cut(data, chunk))));
}

// What zlib itself makes of compressed bytes: the bytes of the first stream
// (or gzip member), whether that stream ended, and whether it was the whole
// input (it ended exactly at the last byte).
struct Inflated {
  std::string bytes;
  bool ended = false;
  bool complete = false;
};
inline Inflated zlibInflate(const std::string& compressed, int windowBits) {
  z_stream z{};
  inflateInit2(&z, windowBits);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  Inflated r;
  std::string buffer(1 << 16, '\0');
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&z, Z_SYNC_FLUSH);
    r.bytes.append(buffer.data(), buffer.size() - z.avail_out);
  } while (rc == Z_OK);
  r.ended = rc == Z_STREAM_END;
  r.complete = r.ended && z.avail_in == 0;
  inflateEnd(&z);
  return r;
}

// The compression module's streams

// A format of the compression module beyond zlib and gzip, as a row of the
// format tables.
struct FormatCase {
  CompressionFormat format;
  const char* tool;  // the format's own command, reading stdin, writing stdout
  std::vector<int> levels;
  int top;  // the highest level; higher ones are clamped to it
};

inline const std::vector<FormatCase>& newFormats() {
  static const std::vector<FormatCase> formats = {
      {CompressionFormat::Zstd, "zstd", {1, 3, 9, 19}, 22},
      {CompressionFormat::Xz, "xz", {0, 1, 6, 9}, 9},
      {CompressionFormat::Bzip2, "bzip2", {1, 5, 9}, 9},
      {CompressionFormat::Lz4, "lz4", {0, 1, 9, 12}, 12},
  };
  return formats;
}

inline std::string paramName(const FormatCase& f) {
  return std::string(Pellam::formatName(f.format));
}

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
// The decompressed bytes and the error, read from chunks of `chunk`.
inline Drained decompressed(CompressionFormat f, const std::string& data,
                            std::size_t chunk = 1 << 20) {
  return drainCatching(Pellam::Compression::decompressor(f, sourceOf(cut(data, chunk))));
}

// Test data

// Text that compresses, and bytes that do not.
inline std::string textData(std::size_t size, std::uint64_t seed = 7) {
  static const char* words[] = {"stream", "chunk", "deflate", "pellam", "buffer", "the",
                                "of",     "gzip",  "window",  "\n",     "42",     "byte"};
  std::mt19937_64 rng(seed);
  std::string s;
  while (s.size() < size) {
    s += words[rng() % 12];
    s += ' ';
  }
  s.resize(size);
  return s;
}
inline std::string randomBytes(std::size_t size, std::uint64_t seed = 11) {
  std::mt19937_64 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Bytes drawn with geometric odds (each value 3/4 as likely as the one
// before, up to `largest`): rare values get the longest Huffman codes.
inline std::string skewedBytes(std::size_t size, int largest) {
  std::string s(size, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    int v = 0;
    for (std::uint64_t r = x; (r & 3) != 0 && v < largest; r >>= 2) ++v;
    c = static_cast<char>(v);
  }
  return s;
}

// Runs of every length from 1 to `longest` of a few bytes in turn.
inline std::string runsOfEveryLength(int longest) {
  std::string s;
  for (int len = 1; len <= longest; ++len) s.append(static_cast<std::size_t>(len), "xyz"[len % 3]);
  return s;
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
    all += readFile(it->path());
  }
  if (all.size() < size) all += textData(size - all.size());
  return all;
}

// libbz2 on its own, in one call: every stream of `z` decoded, if it holds
// at most `expected` bytes; nothing if libbz2 refuses it.
inline std::optional<std::string> libbz2Decoded(const std::string& z, std::size_t expected) {
  std::string out(expected + 1, '\0');
  auto outLen = static_cast<unsigned>(out.size());
  const int rc = BZ2_bzBuffToBuffDecompress(out.data(), &outLen, const_cast<char*>(z.data()),
                                            static_cast<unsigned>(z.size()), 0, 0);
  if (rc != BZ_OK) return std::nullopt;
  out.resize(outLen);
  return out;
}

// The formats' own tools

// Runs `command` (a shell command line) with `input` on its standard input;
// gives its standard output, or nothing if it failed.
inline std::optional<std::string> runTool(const std::string& command, const std::string& input) {
  ScratchDirectory dir;
  writeFile(dir / "in", input);
  const std::string line =
      command + " < '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "' 2>/dev/null";
  if (std::system(line.c_str()) != 0) return std::nullopt;
  return readFile(dir / "out");
}

inline bool haveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace CodecTesting
