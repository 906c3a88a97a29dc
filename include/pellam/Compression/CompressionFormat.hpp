// The compressed formats Pellam reads and writes, their names, and format
// detection from the first bytes of a stream.
//
// detectFormat looks at the leading bytes only: gzip (1f 8b 08), zstd
// (28 b5 2f fd), xz (fd 37 7a 58 5a 00), bzip2 ("BZh" and a block size
// digit), lz4 (04 22 4d 18, or the legacy frame's 02 21 4c 18) and zlib.
// Skippable frames (5? 2a 4d 18, a 4-byte size, that many bytes), which
// zstd and lz4 share, tell no format: the format is that of the first frame
// after them, and input of nothing but skippable frames reads as zstd (to
// either reader it is empty). zlib
// has no magic number, only a two-byte header with a check that one in 31
// random pairs passes; it is taken for zlib only when the method is deflate,
// the window at most 32 KiB, the check holds and the first deflate block
// can be one (a valid type; for a stored block, a length matching its
// complement). Text can still pass: "x^" followed by most letters is a
// zlib header and a Huffman block type, so input that may be plain text
// and may be zlib is best not left to detection. Plain values; thread-safe.
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Pellam {

// A compressed format.
enum class CompressionFormat { Gzip, Zlib, Zstd, Xz, Bzip2, Lz4 };

// "gzip", "zlib", "zstd", "xz", "bzip2", "lz4".
std::string_view formatName(CompressionFormat format) noexcept;
// The format of that name, or nothing.
std::optional<CompressionFormat> formatNamed(std::string_view name) noexcept;

// The longest prefix detectFormat may need after the skippable frames.
inline constexpr std::size_t kFormatDetectionBytes = 7;

// A skippable frame's magic number and content size.
inline constexpr std::size_t kSkippableHeaderBytes = 8;
// When head begins as a skippable frame: its whole size (header included),
// or 0 while head is too short to hold the size; otherwise nothing.
std::optional<std::uint64_t> skippableFrameSize(std::string_view head) noexcept;

// What detectFormat concluded: a format, not yet (more bytes needed), or none.
enum class Detection { Found, NeedMore, Unknown };
// The answer of detectFormat.
struct DetectedFormat {
  Detection detection = Detection::Unknown;            // what it concluded
  CompressionFormat format = CompressionFormat::Gzip;  // meaningful when Found
};

// The format of a stream that begins with `head`. NeedMore when `head` is a
// proper prefix of some magic number, or ends in or just after a skippable
// frame, and `complete` is false (more bytes may follow); with `complete`
// true (the stream is this short) the answer is Found or Unknown.
DetectedFormat detectFormat(std::string_view head, bool complete = false) noexcept;

}  // namespace Pellam

#pragma GCC visibility pop
