// Random access into the decompressed bytes of a gzip file.
//
// A GzipIndex is built by decompressing the file once. Every `spacing`
// decompressed bytes or so, at the end of a deflate block, it records a
// checkpoint: the compressed offset of the next block (byte and bit), the
// decompressed offset, the CRC-32 of the member's bytes so far and the up to
// 32 KiB of the member's output before it (the window the next blocks may
// refer back into). Every member's start is a checkpoint too (with no window).
// readGzipFrom then starts a raw inflate at the last checkpoint at or before
// the wanted offset, primes it with the leftover bits and the window, and
// decompresses and drops what lies before the offset: at most about `spacing`
// bytes, instead of everything from the start of the file.
//
// What a read from the middle verifies: the CRC-32 and the size (ISIZE) in
// the trailer of every member it reaches the end of, the first one included
// (its CRC continues from the value the index recorded at the checkpoint, so
// the bytes before the checkpoint are taken on the index's word, not read
// again); the header of every later member; and, at the end, that the file
// ends where the indexed one ended. A read stopped before the end of a
// member verifies nothing of that member. Where the library has ISA-L, the
// rest of the member a read starts in is decoded with it (twice as fast);
// ISA-L takes some malformed Huffman tables zlib refuses, so such damage is
// caught by the member's CRC-32 instead.
//
// A file changed after indexing: the index keeps the compressed size and the
// first 8 bytes of compressed input at each checkpoint. readGzipFrom compares
// the bytes where it starts (CorruptData, a GzipIndexException, on a
// mismatch), and a read that reaches the end compares where the file ends
// (more or fewer bytes than indexed: CorruptData, a GzipIndexException; a
// file cut inside a member: Truncated). A caller holding a file can compare
// its size with compressedSize() before reading, which catches most changes
// at once. A change elsewhere, keeping the size, is not seen until the read
// reaches the end of the member, where the CRC-32 catches it; bytes handed
// out before then may be wrong.
//
// Over a seekable file handle, openAt is
//   [h](std::int64_t k) mutable { h.seek(k); return HandleStreams::handleToInputStream(h); }
//
// The saved form (all integers little-endian):
//   magic      8 bytes  89 'P' 'G' 'Z' 'I' 'X' 0D 0A
//   version    u32      1
//   flags      u32      bit 0: windows are zlib-compressed; other bits 0
//   length     u64      of the whole saved form, check included
//   spacing    i64
//   compressedSize, decompressedSize  i64 each
//   count      u32      checkpoints, in increasing order of both offsets
//   count times:
//     compressed i64, bits u8 (0..7: bits of the byte before `compressed`
//     that belong to the next block), memberStart u8 (0 or 1), decompressed
//     i64, memberDecompressed i64 (where its member's output began), crc u32,
//     probe 8 bytes (the compressed bytes from the first one the reader
//     reads, zero-padded), windowSize u32 (<= 32768), storedSize u32, then
//     storedSize bytes: the window, zlib-compressed if flag bit 0
//   check      u32      CRC-32 of every byte before it
// load refuses anything else with a GzipIndexException: UnknownFormat when
// the magic is not there, Unsupported for another version or flag, Truncated
// when it ends early, CorruptData for a wrong check or inconsistent fields,
// TrailingData for bytes after the check.
//
// Size: one checkpoint is about 32 KiB of window, so the index is at most
// 32 MiB per GiB of output at a spacing of 1 MiB (29 MiB measured on text,
// whose deflate blocks overrun the spacing), much less with compressed
// windows, the default: 9 MiB per GiB on Debian changelog text.
//
// Threads: a GzipIndex is a value, safe to share between readers once built;
// each stream is for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Zlib/ZlibException.hpp>

#include <cstdint>
#include <vector>

namespace Pellam::Zlib {

// The error of building, loading or reading with a gzip index (kinds as in
// the description above; a broken gzip file gives the kinds gunzip gives).
class GzipIndexException : public ZlibException {
 public:
  using ZlibException::ZlibException;
};

// One place a read can start from.
struct GzipCheckpoint {
  std::int64_t compressed = 0;          // offset of the first whole byte of the next block
  int bits = 0;                         // 0..7 bits of the byte before it still to decode
  bool memberStart = false;             // a member's gzip header starts at `compressed`
  std::int64_t decompressed = 0;        // output offset of the checkpoint
  std::int64_t memberDecompressed = 0;  // output offset where its member began
  std::uint32_t crc = 0;                // CRC-32 of the member's output before the checkpoint
  ByteString probe;                     // up to 8 compressed bytes from where a read seeks
  ByteString window;                    // up to 32 KiB of the member's output before it
};

// The checkpoints of one gzip file (see above): built from the file, saved
// and loaded; a value, cheap to copy (the windows are shared).
class GzipIndex {
 public:
  // Decompresses the gzip file read from `gzipFile` (every member), with a
  // checkpoint about every `spacing` output bytes (at least 1). Broken gzip
  // data throws ZlibException as gunzip does.
  static GzipIndex build(InputStream<ByteString> gzipFile, std::int64_t spacing = 1 << 20);

  // Writes the saved form to out, then end of stream; windows compressed
  // unless compressWindows is false.
  void save(OutputStream<ByteString> out, bool compressWindows = true) const;
  // Reads the saved form to the end of `in`; refuses bad data (see above).
  static GzipIndex load(InputStream<ByteString> in);

  // The spacing asked for at build.
  std::int64_t spacing() const noexcept { return spacing_; }
  // The sizes of the indexed file, compressed and decompressed.
  std::int64_t compressedSize() const noexcept { return compressedSize_; }
  std::int64_t decompressedSize() const noexcept { return decompressedSize_; }
  // Every checkpoint, in file order (ties in decompressed offset at empty members).
  const std::vector<GzipCheckpoint>& checkpoints() const noexcept { return checkpoints_; }

  // The last checkpoint at or before decompressed offset `offset` (offset
  // >= 0); nullptr for a file with no member.
  const GzipCheckpoint* checkpointFor(std::int64_t offset) const noexcept;

 private:
  std::int64_t spacing_ = 0;
  std::int64_t compressedSize_ = 0;
  std::int64_t decompressedSize_ = 0;
  std::vector<GzipCheckpoint> checkpoints_;
};

// The decompressed bytes of the indexed file from decompressed offset
// `offset` (>= 0, else std::invalid_argument) to its end; empty at or past
// the end. openAt(k) gives the compressed file's bytes from offset k to its
// end; it is called once, at the first read. Nothing is read at creation.
InputStream<ByteString> readGzipFrom(
    GzipIndex index, Internal::Function<InputStream<ByteString>(std::int64_t)> openAt,
    std::int64_t offset);

}  // namespace Pellam::Zlib

#pragma GCC visibility pop
