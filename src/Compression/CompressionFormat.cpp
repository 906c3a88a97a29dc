#include <array>
#include <cstdint>
#include <pellam/Compression/CompressionException.hpp>
#include <pellam/Compression/CompressionFormat.hpp>

namespace Pellam {

std::string_view formatName(CompressionFormat format) noexcept {
  switch (format) {
    case CompressionFormat::Gzip:
      return "gzip";
    case CompressionFormat::Zlib:
      return "zlib";
    case CompressionFormat::Zstd:
      return "zstd";
    case CompressionFormat::Xz:
      return "xz";
    case CompressionFormat::Bzip2:
      return "bzip2";
    case CompressionFormat::Lz4:
      return "lz4";
  }
  return "?";
}

// Goes through formatName, so the spelling must match exactly, case included. A format left out of
// this list can't be found by name even if formatName knows it.
std::optional<CompressionFormat> formatNamed(std::string_view name) noexcept {
  for (CompressionFormat f :
       {CompressionFormat::Gzip, CompressionFormat::Zlib, CompressionFormat::Zstd,
        CompressionFormat::Xz, CompressionFormat::Bzip2, CompressionFormat::Lz4}) {
    if (formatName(f) == name) return f;
  }
  return std::nullopt;
}

const char* kindName(CompressionException::Kind kind) noexcept {
  using Kind = CompressionException::Kind;
  switch (kind) {
    case Kind::CorruptData:
      return "CorruptData";
    case Kind::Truncated:
      return "Truncated";
    case Kind::TrailingData:
      return "TrailingData";
    case Kind::NeedsDictionary:
      return "NeedsDictionary";
    case Kind::OutOfMemory:
      return "OutOfMemory";
    case Kind::Internal:
      return "Internal";
    case Kind::UnknownFormat:
      return "UnknownFormat";
    case Kind::Unsupported:
      return "Unsupported";
    case Kind::Unverified:
      return "Unverified";
  }
  return "?";
}

namespace {

// A magic number: the bytes, and a mask per byte (0xff: must match).
struct Magic {
  CompressionFormat format;
  std::array<unsigned char, 6> bytes;
  // Applied to the input only, so a bit cleared here must be zero in bytes too. 0x50 under 0xf0
  // accepts 0x50 to 0x5f.
  std::array<unsigned char, 6> mask;
  std::size_t size;
};

// Skippable frames (zstd's and lz4's alike) are not here: they tell no
// format, and detectFormat looks past them.
constexpr std::array<Magic, 6> kMagics = {{
    {CompressionFormat::Gzip, {0x1f, 0x8b, 0x08}, {0xff, 0xff, 0xff}, 3},
    {CompressionFormat::Zstd, {0x28, 0xb5, 0x2f, 0xfd}, {0xff, 0xff, 0xff, 0xff}, 4},
    {CompressionFormat::Lz4, {0x02, 0x21, 0x4c, 0x18}, {0xff, 0xff, 0xff, 0xff}, 4},  // legacy
    {CompressionFormat::Xz,
     {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00},
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     6},
    {CompressionFormat::Lz4, {0x04, 0x22, 0x4d, 0x18}, {0xff, 0xff, 0xff, 0xff}, 4},
    {CompressionFormat::Bzip2, {'B', 'Z', 'h', '0'}, {0xff, 0xff, 0xff, 0xf0}, 4},
}};

// How far head agrees with the magic: Found, NeedMore (a proper prefix) or Unknown.
Detection match(const Magic& m, std::string_view head) {
  // An empty head gives n = 0 and so NeedMore for every magic.
  const std::size_t n = std::min(head.size(), m.size);
  for (std::size_t i = 0; i < n; ++i) {
    if ((static_cast<unsigned char>(head[i]) & m.mask[i]) != m.bytes[i]) return Detection::Unknown;
  }
  // The mask 0xf0 lets 0x30 to 0x3f through, which includes '0' and ':' to '?'; only '1' to '9'
  // may stand here. n == 4 also guards the read of head[3].
  if (m.format == CompressionFormat::Bzip2 && n == 4) {
    const char digit = head[3];
    if (digit < '1' || digit > '9') return Detection::Unknown;
  }
  return n == m.size ? Detection::Found : Detection::NeedMore;
}

// zlib's header: deflate, a window of at most 32 KiB, the check, and a
// first block that can be one: not the reserved type 11, and for a stored
// block a length that its complement confirms.
Detection matchZlib(std::string_view head) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.empty()) return Detection::NeedMore;
  if ((byte(0) & 0x0f) != 8 || (byte(0) >> 4) > 7) return Detection::Unknown;
  if (head.size() < 2) return Detection::NeedMore;
  if ((byte(0) * 256u + byte(1)) % 31 != 0) return Detection::Unknown;
  if (byte(1) & 0x20) return Detection::Found;  // a preset dictionary's id comes first
  if (head.size() < 3) return Detection::NeedMore;
  const unsigned type = (byte(2) >> 1) & 3;
  if (type == 3) return Detection::Unknown;
  if (type != 0) return Detection::Found;
  if (head.size() < 7) return Detection::NeedMore;
  const auto length = static_cast<unsigned>(byte(3) | byte(4) << 8);
  const auto complement = static_cast<unsigned>(byte(5) | byte(6) << 8);
  return (length ^ complement) == 0xffff ? Detection::Found : Detection::Unknown;
}

}  // namespace

std::optional<std::uint64_t> skippableFrameSize(std::string_view head) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  for (std::size_t i = 0; i < std::min<std::size_t>(head.size(), 4); ++i) {
    const unsigned char want[4] = {0x50, 0x2a, 0x4d, 0x18};
    if ((byte(i) & (i == 0 ? 0xf0 : 0xff)) != want[i]) return std::nullopt;
  }
  if (head.size() < kSkippableHeaderBytes) return 0;
  return kSkippableHeaderBytes + (std::uint64_t{byte(4)} | std::uint64_t{byte(5)} << 8 |
                                  std::uint64_t{byte(6)} << 16 | std::uint64_t{byte(7)} << 24);
}

DetectedFormat detectFormat(std::string_view head, bool complete) noexcept {
  // Past the skippable frames that head holds whole.
  while (std::optional<std::uint64_t> skip = skippableFrameSize(head)) {
    if (*skip == 0 || *skip >= head.size()) {
      // Only skippable frames so far, maybe cut: any reader of them (zstd's
      // or lz4's) reads them as nothing, or finds them cut.
      if (complete) return {Detection::Found, CompressionFormat::Zstd};
      return {Detection::NeedMore, CompressionFormat::Gzip};
    }
    head.remove_prefix(static_cast<std::size_t>(*skip));
  }
  bool maybe = false;
  for (const Magic& m : kMagics) {
    const Detection d = match(m, head);
    if (d == Detection::Found) return {Detection::Found, m.format};
    maybe = maybe || d == Detection::NeedMore;
  }
  const Detection z = matchZlib(head);
  if (z == Detection::Found) return {Detection::Found, CompressionFormat::Zlib};
  maybe = maybe || z == Detection::NeedMore;
  if (maybe && !complete) return {Detection::NeedMore, CompressionFormat::Gzip};
  return {Detection::Unknown, CompressionFormat::Gzip};
}

}  // namespace Pellam
