/*
 * Turns decoding errors into readable messages and supplies ready-made handlers that throw,
 * substitute a character or skip the bad bytes.
 */
#include <pellam/Text/Utf8Error.hpp>

#include <cstdio>

namespace Pellam {

const char* describeUtf8Error(Utf8Error e) noexcept {
  switch (e) {
    case Utf8Error::UnexpectedContinuation:
      return "unexpected continuation byte";
    case Utf8Error::InvalidByte:
      return "byte that never occurs in UTF-8";
    case Utf8Error::Overlong:
      return "overlong encoding";
    case Utf8Error::Surrogate:
      return "encoded surrogate (U+D800..U+DFFF)";
    case Utf8Error::TooLarge:
      return "code point above U+10FFFF";
    case Utf8Error::InterruptedSequence:
      return "sequence cut short by a non-continuation byte";
    case Utf8Error::IncompleteSequence:
      return "incomplete sequence at end of input";
  }
  // Reached only for a value outside the listed enumerators; without a default label, compilers
  // can warn when a new one isn't handled.
  return "ill-formed sequence";
}

std::string DecodeError::describe() const {
  // "0x", two hex digits and the terminator need five bytes.
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(_byte));
  return "invalid UTF-8 at byte offset " + std::to_string(_offset) + ": " +
         describeUtf8Error(_error) + " (byte " + byte + ")";
}

// Keeps the structured error beside the text, so a catcher needn't parse the message.
Utf8DecodeException::Utf8DecodeException(const DecodeError& e)
    : std::runtime_error(e.describe()), error_(e) {}

// Never returns, so decoding ends at the first error.
std::optional<char32_t> strictDecode(const DecodeError& e) { throw Utf8DecodeException(e); }
std::optional<char32_t> lenientDecode(const DecodeError&) { return replacementCharacter; }
std::optional<char32_t> ignoreDecode(const DecodeError&) { return std::nullopt; }

}  // namespace Pellam
