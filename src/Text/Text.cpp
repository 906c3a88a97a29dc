/*
 * Turns bytes, string views and code points into Text, checking or encoding them on the way in so
 * that later operations can rely on well-formed UTF-8. The decoders ask utf8ValidPrefix how far
 * the input is good; input that is good throughout keeps its ByteString, and only decodeUtf8With
 * builds a repaired copy. Slicing and joining work on whole characters and therefore skip
 * validation.
 */
#include <pellam/Text/Text.hpp>
#include <pellam/Text/detail/Utf8Validate.hpp>

#include "Utf8Step.hpp"

#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace Pellam {
namespace {

const unsigned char* bytesOf(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

bool isScalarValue(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Expects a scalar value and doesn't check it; callers run isScalarValue first, since a surrogate
// would come out as ill-formed UTF-8.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, gives E2 (top four bits 2), 82 (middle six bits 02) and AC (low six
    // bits 2C).
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Hands a finished buffer to a ByteString without copying it.
ByteString adopt(std::string s) {
  if (s.empty()) return ByteString();
  // The string moves to the heap before data() is taken: a short string may keep its characters
  // inside the object, so a pointer into s would dangle.
  auto owner = std::make_shared<const std::string>(std::move(s));
  return ByteString(owner, owner->data(), static_cast<std::int64_t>(owner->size()));
}

// Needs at < n. The validator returns only an offset, so one decoder step is run again there to
// learn the kind and length of the error.
DecodeError errorAt(const unsigned char* p, std::size_t n, std::size_t at) {
  detail::Utf8Step s = detail::utf8Step(p + at, n - at);
  return DecodeError{s.error, static_cast<std::int64_t>(at), p[at], s.length};
}

}  // namespace

Text Text::decodeUtf8(const ByteString& bytes) {
  const unsigned char* p = bytesOf(bytes.data());
  const auto n = static_cast<std::size_t>(bytes.size());
  std::size_t valid = detail::utf8ValidPrefix(p, n);
  if (valid != n) throw Utf8DecodeException(errorAt(p, n, valid));
  return Text(bytes, 0);
}

Text Text::decodeUtf8With(const OnDecodeError& onError, const ByteString& bytes) {
  const unsigned char* p = bytesOf(bytes.data());
  const auto n = static_cast<std::size_t>(bytes.size());
  std::size_t valid = detail::utf8ValidPrefix(p, n);
  if (valid == n) return Text(bytes, 0);

  // Copy the good runs, and whatever the handler answers for each bad one.
  std::string out;
  out.reserve(n + 16);
  std::size_t from = 0;
  // With 'a' FF 'b', the first pass copies 'a' and handles FF at offset 1; from becomes 2 and
  // valid 3, so the second pass copies 'b' and stops.
  while (true) {
    out.append(bytes.data() + from, valid - from);
    if (valid == n) break;
    DecodeError e = errorAt(p, n, valid);
    // An empty answer drops the bad bytes; an exception from the handler leaves the function and
    // discards the partial output.
    if (std::optional<char32_t> c = onError(e)) {
      if (!isScalarValue(*c)) {
        throw std::invalid_argument("decodeUtf8With: the error handler gave " +
                                    std::to_string(static_cast<std::uint32_t>(*c)) +
                                    ", which is not a Unicode scalar value");
      }
      appendUtf8(out, *c);
    }
    // An error spans at least one byte, so the loop always advances.
    from = valid + static_cast<std::size_t>(e._length);
    valid = from + detail::utf8ValidPrefix(p + from, n - from);
  }
  return Text(adopt(std::move(out)), 0);
}

Text::Text(std::u8string_view utf8)
    : Text(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size())) {}

// Ill-formed input throws Utf8DecodeException; the u8string_view constructor ends up here too, as
// its type doesn't guarantee valid contents.
Text::Text(std::string_view utf8) : bytes_(decodeUtf8(ByteString(utf8)).bytes_) {}

Text Text::fromCodePoints(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t c : codePoints) {
    if (!isScalarValue(c)) {
      throw std::invalid_argument(
          "Text::fromCodePoints: " + std::to_string(static_cast<std::uint32_t>(c)) +
          " is not a Unicode scalar value");
    }
    appendUtf8(out, c);
  }
  return Text(adopt(std::move(out)), 0);
}

std::u32string Text::toCodePoints() const {
  std::u32string out;
  // The byte count is an upper bound, as a character takes at least one byte.
  out.reserve(static_cast<std::size_t>(bytes_.size()));
  for (char32_t c : *this) out.push_back(c);
  return out;
}

std::int64_t Text::length() const noexcept {
  std::int64_t count = 0;
  // Counts the bytes that aren't continuations (10xxxxxx), one per character: C3 A9 62 gives 2.
  for (char c : bytes_.view()) count += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  return count;
}

// Walks n characters to find the byte to cut at: take(1) of C3 A9 62 keeps two bytes. Zero or
// negative n gives an empty text, and n past the end gives all of it.
Text Text::take(std::int64_t n) const noexcept {
  Iterator it = begin(), stop = end();
  for (; n > 0 && it != stop; --n) ++it;
  return Text(bytes_.take(it.position() - bytes_.data()), 0);
}

Text Text::drop(std::int64_t n) const noexcept {
  Iterator it = begin(), stop = end();
  for (; n > 0 && it != stop; --n) ++it;
  return Text(bytes_.drop(it.position() - bytes_.data()), 0);
}

// Well-formed pieces joined end to end stay well-formed.
Text Text::concat(std::span<const Text> pieces) {
  std::vector<ByteString> bytes;
  bytes.reserve(pieces.size());
  for (const Text& t : pieces) bytes.push_back(t.bytes_);
  return Text(ByteString::concat(bytes), 0);
}

std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

}  // namespace Pellam
