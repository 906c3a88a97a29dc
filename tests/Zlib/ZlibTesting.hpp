// Helpers for the compression tests: byte sources over chunk lists, sinks
// that record what reaches them, one-shot compress/decompress, and running
// an outside tool over bytes through temporary files.
#pragma once

#include "support/Chunking.hpp"
#include "support/Draining.hpp"

#include <pellam/Internal/Primitives.hpp>
#include <pellam/Zlib.hpp>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ZlibTesting {

using Pellam::ByteString;
using Pellam::CompressionLevel;
using Pellam::InputStream;
using Pellam::OutputStream;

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

inline InputStream<ByteString> sourceOf(std::vector<ByteString> chunks,
                                        std::shared_ptr<CountingSource>* spy = nullptr) {
  auto s = std::make_shared<CountingSource>();
  s->chunks = std::move(chunks);
  if (spy) *spy = s;
  return Pellam::Internal::streamOver<ByteString>(s);
}

using PellamTest::cut;
using PellamTest::drainBytes;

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

// Reads until end or a throw; returns the bytes read and whether it threw.
struct DrainResult {
  std::string bytes;
  std::optional<Pellam::ZlibException::Kind> error;
  std::string message;
};
inline DrainResult drainCatching(const InputStream<ByteString>& in) {
  DrainResult r;
  try {
    while (auto c = in._read()) r.bytes += c->view();
  } catch (const Pellam::ZlibException& e) {
    r.error = e.kind();
    r.message = e.what();
  }
  return r;
}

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

inline InputStream<ByteString> decoder(Format f, InputStream<ByteString> in) {
  return f == Format::Zlib ? Pellam::Zlib::decompress(std::move(in))
                           : Pellam::Zlib::gunzip(std::move(in));
}
inline std::string decompressed(Format f, const std::string& data, std::size_t chunk = 1 << 20) {
  return drainBytes(decoder(f, sourceOf(cut(data, chunk))));
}

// Test data: text that compresses, and bytes that do not.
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

// A scratch directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pellam-zlib-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs `command` (a shell command line) with `input` on its standard input;
// gives its standard output, or nothing if it failed.
inline std::optional<std::string> runTool(const std::string& command, const std::string& input) {
  TempDir dir;
  writeFile(dir / "in", input);
  const std::string line =
      command + " < '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "' 2>/dev/null";
  if (std::system(line.c_str()) != 0) return std::nullopt;
  return readFile(dir / "out");
}

inline bool haveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace ZlibTesting
