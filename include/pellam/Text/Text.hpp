// Text: an immutable Unicode text, held as validated UTF-8 in a ByteString.
//
// A Text is a ByteString known to be well-formed UTF-8 (no overlongs, no
// surrogates, nothing above U+10FFFF, no cut-off sequence). Decoding a
// ByteString that is already valid checks it and then shares its storage:
// no copy, no widening. Encoding gives that storage back, again without a
// copy. Slices (take, drop) share storage too, like ByteString slices, and
// keep the whole buffer alive; the views returned by view() and u8view()
// stay valid as long as any value sharing the storage lives.
//
// The codec:
//   Text::decodeUtf8(bytes)              strict: throws Utf8DecodeException
//   Text::decodeUtf8With(onError, bytes) lenient: asks onError about each
//                                        ill-formed subpart (Utf8Error.hpp)
//   text.encodeUtf8()                    the UTF-8 bytes
// Validation checks ASCII 64 bytes at a time and multi-byte text with a
// vectorised (AVX2, chosen at run time) or table-driven validator.
//
// Order and equality are those of the code point sequences (which for UTF-8
// is the order of the bytes). Values are immutable and may be shared across
// threads freely.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Text/Utf8Error.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace Pellam {

// Unicode text held as valid UTF-8 in shared storage (see above).
class Text {
 public:
  class Iterator;

  // The empty text.
  Text() noexcept = default;
  // Validated copies of UTF-8 text; invalid input throws Utf8DecodeException.
  Text(const char8_t* utf8)
      : Text(std::u8string_view(utf8)) {}  // NOLINT(google-explicit-constructor)
  Text(std::u8string_view utf8);           // NOLINT(google-explicit-constructor)
  explicit Text(std::string_view utf8);
  explicit Text(const char* utf8) : Text(std::string_view(utf8)) {}
  // Throws std::invalid_argument for a surrogate or a value above U+10FFFF.
  static Text fromCodePoints(std::u32string_view codePoints);
  static Text fromCodePoint(char32_t c) { return fromCodePoints(std::u32string_view(&c, 1)); }

  // The codec. Valid input is shared, not copied. decodeUtf8 throws
  // Utf8DecodeException for the first ill-formed subpart; decodeUtf8With
  // builds fresh storage with onError's replacements (and throws only what
  // onError throws). encodeUtf8 gives the bytes themselves.
  static Text decodeUtf8(const ByteString& bytes);
  static Text decodeUtf8With(const OnDecodeError& onError, const ByteString& bytes);
  const ByteString& encodeUtf8() const noexcept { return bytes_; }

  // Precondition: `bytes` is valid UTF-8 (unchecked; for bytes this library
  // has produced or checked already).
  static Text fromValidUtf8(ByteString bytes) noexcept { return Text(std::move(bytes), 0); }

  // The UTF-8 bytes in place: valid as long as a value sharing them lives.
  std::string_view view() const noexcept { return bytes_.view(); }
  std::u8string_view u8view() const noexcept {
    return {reinterpret_cast<const char8_t*>(bytes_.data()),
            static_cast<std::size_t>(bytes_.size())};
  }
  std::string toString() const { return bytes_.toString(); }  // a copy of the bytes
  std::u32string toCodePoints() const;                        // decoded, one per code point

  // Whether the text has no code point.
  bool empty() const noexcept { return bytes_.empty(); }
  std::int64_t sizeBytes() const noexcept { return bytes_.size(); }  // UTF-8 bytes, O(1)
  // Number of code points; counts, so linear in the size.
  std::int64_t length() const noexcept;

  // Iteration over the code points (bidirectional).
  Iterator begin() const noexcept;
  Iterator end() const noexcept;

  // The first n code points / all but the first n (shared storage).
  Text take(std::int64_t n) const noexcept;
  Text drop(std::int64_t n) const noexcept;

  // a followed by b, in fresh storage (a or b itself when the other is empty).
  static Text append(const Text& a, const Text& b) {
    return Text(ByteString::append(a.bytes_, b.bytes_), 0);
  }
  // The pieces joined in fresh storage (shared when only one is non-empty).
  static Text concat(std::span<const Text> pieces);
  static Text concat(std::initializer_list<Text> pieces) {
    return concat(std::span<const Text>(pieces.begin(), pieces.size()));
  }
  friend Text operator+(const Text& a, const Text& b) { return append(a, b); }

  // Compare the UTF-8 bytes, which orders texts by their code points.
  friend bool operator==(const Text& a, const Text& b) noexcept { return a.bytes_ == b.bytes_; }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept {
    return a.bytes_ <=> b.bytes_;
  }

 private:
  Text(ByteString bytes, int) noexcept : bytes_(std::move(bytes)) {}
  ByteString bytes_;
};

// Code points of valid UTF-8, read in place.
class Text::Iterator {
 public:
  // A bidirectional iterator whose values are code points.
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = char32_t;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = char32_t;

  // No position; or the code point that starts at p.
  Iterator() noexcept = default;
  explicit Iterator(const char* p) noexcept : p_(reinterpret_cast<const unsigned char*>(p)) {}

  // The code point here.
  char32_t operator*() const noexcept {
    unsigned b = p_[0];
    if (b < 0x80) return b;
    if (b < 0xE0) return (b & 0x1Fu) << 6 | (p_[1] & 0x3Fu);
    if (b < 0xF0) return (b & 0x0Fu) << 12 | (p_[1] & 0x3Fu) << 6 | (p_[2] & 0x3Fu);
    return (b & 0x07u) << 18 | (p_[1] & 0x3Fu) << 12 | (p_[2] & 0x3Fu) << 6 | (p_[3] & 0x3Fu);
  }
  // To the next and the previous code point.
  Iterator& operator++() noexcept {
    unsigned b = p_[0];
    p_ += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return *this;
  }
  Iterator operator++(int) noexcept {
    Iterator old = *this;
    ++*this;
    return old;
  }
  Iterator& operator--() noexcept {
    do --p_;
    while ((*p_ & 0xC0u) == 0x80u);
    return *this;
  }
  Iterator operator--(int) noexcept {
    Iterator old = *this;
    --*this;
    return old;
  }
  // Where the current code point starts.
  const char* position() const noexcept { return reinterpret_cast<const char*>(p_); }
  friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.p_ == b.p_; }

 private:
  const unsigned char* p_ = nullptr;
};

inline Text::Iterator Text::begin() const noexcept { return Iterator(bytes_.data()); }
inline Text::Iterator Text::end() const noexcept { return Iterator(bytes_.end()); }

// Writes the UTF-8 bytes as they are.
std::ostream& operator<<(std::ostream& os, const Text& t);

}  // namespace Pellam

template <>
struct std::hash<Pellam::Text> {
  std::size_t operator()(const Pellam::Text& t) const noexcept {
    return std::hash<std::string_view>()(t.view());
  }
};

#pragma GCC visibility pop
