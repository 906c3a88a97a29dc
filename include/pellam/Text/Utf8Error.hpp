// What the UTF-8 decoder says about bytes that are not UTF-8, and what a
// caller can tell it to do about them.
//
// The decoder finds ill-formed input one "maximal subpart" at a time: the
// longest run of bytes that starts like a valid sequence but cannot be
// completed (or a single byte that cannot start one). Each such run is one
// DecodeError, handed to an OnDecodeError handler, which answers with the
// code point to put in its place, or std::nullopt to drop it. One U+FFFD per
// subpart is the replacement browsers use, so lenientDecode gives the same
// text they show.
//
// Values of these types are plain data; the handlers shipped here keep no
// state and may be used from any thread.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Internal/Function.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace Pellam {

// What is wrong with an ill-formed subpart.
enum class Utf8Error : std::uint8_t {
  UnexpectedContinuation,  // 0x80..0xBF where a sequence should start
  InvalidByte,             // 0xF8..0xFF: never part of UTF-8
  Overlong,                // 0xC0, 0xC1, or E0 80..9F, F0 80..8F
  Surrogate,               // ED A0..BF: would encode U+D800..U+DFFF
  TooLarge,                // 0xF5..0xF7, or F4 90..BF: above U+10FFFF
  InterruptedSequence,     // a sequence cut short by a byte that is not a continuation
  IncompleteSequence,      // a sequence cut short by the end of the input
};

// One ill-formed subpart: what is wrong, where it starts (byte offset in the
// byte string Text::decodeUtf8 is given; for the stream decoders, in the
// stream), its first byte and how many bytes it covers (1..3).
struct DecodeError {
  Utf8Error _error;      // what is wrong
  std::int64_t _offset;  // where it starts
  std::uint8_t _byte;    // its first byte
  std::int32_t _length;  // how many bytes it covers

  // "invalid UTF-8 at byte offset 12: overlong encoding (byte 0xC0)"
  std::string describe() const;
  // Equal when all four fields are.
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// Short English description of an error kind ("overlong encoding").
const char* describeUtf8Error(Utf8Error e) noexcept;

// Thrown by the strict decoder (and by strictDecode) for the first
// ill-formed subpart of a piece. what() is DecodeError::describe().
class Utf8DecodeException : public std::runtime_error {
 public:
  // The exception for e; error() returns it.
  explicit Utf8DecodeException(const DecodeError& e);
  const DecodeError& error() const noexcept { return error_; }

 private:
  DecodeError error_;
};

// The answer for one ill-formed subpart: a replacement code point, or
// std::nullopt to drop the bytes. A handler may also throw.
using OnDecodeError = Internal::Function<std::optional<char32_t>(const DecodeError&)>;

// The usual three handlers.
[[noreturn]] std::optional<char32_t> strictDecode(const DecodeError& e);  // throws
std::optional<char32_t> lenientDecode(const DecodeError& e);              // U+FFFD
std::optional<char32_t> ignoreDecode(const DecodeError& e);               // drops

// U+FFFD, the code point lenientDecode puts in place of each subpart.
inline constexpr char32_t replacementCharacter = U'\uFFFD';

}  // namespace Pellam

#pragma GCC visibility pop
