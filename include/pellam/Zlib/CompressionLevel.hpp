// CompressionLevel: how hard the compressors work, a value type wrapping one
// signed 64-bit integer with the integer's arithmetic (no clamping here).
// Every operation that takes a level clamps it before zlib sees it: 0 or
// less stores without compression, 9 or more is zlib's best; there is no
// value meaning "zlib's default".
//
// Text form: "CompressionLevel 5", "CompressionLevel (-1)" for negative
// numbers, wrapped in parentheses as a whole when rendered as an argument
// (precedence above 10); lists render as "[CompressionLevel 1,CompressionLevel 2]".
// parseCompressionLevel reads that form back.
//
// Plain value; thread-safe as any integer.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Pellam {

// Arithmetic wraps around as two's complement integers do (never undefined).
struct CompressionLevel {
  std::int64_t _level = 0;  // the level as given, before any clamping

  // Level 0; any integer converts, so that a literal is a level.
  constexpr CompressionLevel() noexcept = default;
  constexpr CompressionLevel(std::int64_t level) noexcept
      : _level(level) {}  // NOLINT: from literals

  // Equal when the integers are.
  friend constexpr bool operator==(CompressionLevel, CompressionLevel) noexcept = default;
  // The integer's arithmetic, wrapping around.
  friend constexpr CompressionLevel operator+(CompressionLevel a, CompressionLevel b) noexcept {
    return wrap(bits(a) + bits(b));
  }
  friend constexpr CompressionLevel operator-(CompressionLevel a, CompressionLevel b) noexcept {
    return wrap(bits(a) - bits(b));
  }
  friend constexpr CompressionLevel operator*(CompressionLevel a, CompressionLevel b) noexcept {
    return wrap(bits(a) * bits(b));
  }
  constexpr CompressionLevel operator-() const noexcept { return wrap(0 - bits(*this)); }
  // Hidden friends, so that they are found for levels only and never hide
  // the integer abs.
  friend constexpr CompressionLevel abs(CompressionLevel l) noexcept {
    return l._level < 0 ? -l : l;
  }
  friend constexpr CompressionLevel signum(CompressionLevel l) noexcept {
    return CompressionLevel((l._level > 0) - (l._level < 0));
  }

 private:
  static constexpr std::uint64_t bits(CompressionLevel l) noexcept {
    return static_cast<std::uint64_t>(l._level);
  }
  static constexpr CompressionLevel wrap(std::uint64_t v) noexcept {
    return CompressionLevel(static_cast<std::int64_t>(v));
  }
};

// Level 5, the middle of the range: for callers with no reason to pick another.
inline constexpr CompressionLevel defaultCompressionLevel{5};

// zlib's window bits for the two formats (32 KiB window each): the zlib
// format with Adler-32 trailer, and the gzip format with CRC-32 trailer.
inline constexpr int compressBits = 15;
inline constexpr int gzipBits = 31;

// The level zlib is given: clamped to 0..9.
constexpr int effectiveLevel(CompressionLevel l) noexcept {
  return l._level <= 0 ? 0 : l._level >= 9 ? 9 : static_cast<int>(l._level);
}

// The text form; `precedence` above 10 means "as an argument".
std::string showCompressionLevel(CompressionLevel l, int precedence = 0);
std::string showCompressionLevels(std::span<const CompressionLevel> levels);
std::ostream& operator<<(std::ostream& os, CompressionLevel l);

// The whole of `text` as a level, or nothing. At a precedence above 10 the
// enclosing parentheses are required.
std::optional<CompressionLevel> parseCompressionLevel(std::string_view text, int precedence = 0);

}  // namespace Pellam

#pragma GCC visibility pop
