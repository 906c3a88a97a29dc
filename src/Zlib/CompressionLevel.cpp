/*
 * Writes compression levels as text and reads that text back. Both directions follow the same
 * precedence convention: above 10 the value stands as an argument and needs parentheses around it.
 * The reader moves a single position through the text, and each of its steps either advances past
 * what it accepted or makes the whole parse fail with an empty result.
 */
#include <pellam/Zlib/CompressionLevel.hpp>

#include <cctype>
#include <charconv>
#include <ostream>

namespace Pellam {

// Level -1 at precedence 11 gives "(CompressionLevel (-1))"; at precedence 10 the outer pair is
// dropped, but the negative number keeps its own.
std::string showCompressionLevel(CompressionLevel l, int precedence) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on chained operator+ here.
  const bool argument = precedence > 10;
  const bool negative = l._level < 0;
  std::string text;
  if (argument) text += '(';
  text += "CompressionLevel ";
  if (negative) text += '(';
  text += std::to_string(l._level);
  if (negative) text += ')';
  if (argument) text += ')';
  return text;
}

std::string showCompressionLevels(std::span<const CompressionLevel> levels) {
  std::string text = "[";
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) text += ',';
    text += showCompressionLevel(levels[i]);
  }
  return text + "]";
}

std::ostream& operator<<(std::ostream& os, CompressionLevel l) {
  return os << showCompressionLevel(l);
}

namespace {

// A recursive-descent reader over the text form:
//   level    := ws ( "(" level ")" | body ) ws        (body only at precedence <= 10)
//   body     := "CompressionLevel" ws1 number
//   number   := digits | "(" ws "-" ws digits ws ")"
class LevelReader {
 public:
  explicit LevelReader(std::string_view text) : text_(text) {}

  std::optional<CompressionLevel> readAll(int precedence) {
    std::optional<CompressionLevel> l = level(precedence);
    // Trailing space is already consumed by level, so anything left over, such as an extra ')',
    // rejects the text.
    if (!l || pos_ != text_.size()) return std::nullopt;
    return l;
  }

 private:
  // Iterative, so that a long run of parentheses cannot exhaust the stack.
  std::optional<CompressionLevel> level(int precedence) {
    skipSpace();
    std::size_t open = 0;
    while (accept('(')) {
      ++open;
      skipSpace();
    }
    // One enclosing pair is enough to lift the precedence limit: at 11, "CompressionLevel 3" fails
    // and "(CompressionLevel 3)" is read.
    if (open == 0 && precedence > 10) return std::nullopt;
    std::optional<CompressionLevel> result = body();
    skipSpace();
    for (; result && open > 0; --open) {
      if (!accept(')')) return std::nullopt;
      skipSpace();
    }
    return result;
  }

  std::optional<CompressionLevel> body() {
    constexpr std::string_view word = "CompressionLevel";
    // pos_ never passes the end of the text, so substr can't throw; near the end it yields a
    // shorter piece that doesn't match.
    if (text_.substr(pos_, word.size()) != word) return std::nullopt;
    pos_ += word.size();
    // A space is required even before a parenthesis, so "CompressionLevel(-1)" is rejected.
    if (skipSpace() == 0) return std::nullopt;
    if (!accept('(')) return digits(false);
    skipSpace();
    // Inner parentheses are accepted only around a negative number: "(3)" fails here, and a bare
    // "-3" fails in digits.
    if (!accept('-')) return std::nullopt;
    skipSpace();
    std::optional<CompressionLevel> n = digits(true);
    skipSpace();
    if (!n || !accept(')')) return std::nullopt;
    return n;
  }

  std::optional<CompressionLevel> digits(bool negative) {
    std::size_t end = pos_;
    while (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end]))) ++end;
    if (end == pos_) return std::nullopt;
    // Parse with the sign so that the most negative level reads back.
    std::string number;
    if (negative) number += '-';
    number += text_.substr(pos_, end - pos_);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A number outside the 64-bit range fails instead of wrapping: 9223372036854775808 is accepted
    // only with the minus sign.
    if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    pos_ = end;
    return CompressionLevel(value);
  }

  std::size_t skipSpace() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ - start;
  }

  bool accept(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Not owned: the caller's characters must outlive the reader, which holds here because it lives
  // only within parseCompressionLevel.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<CompressionLevel> parseCompressionLevel(std::string_view text, int precedence) {
  return LevelReader(text).readAll(precedence);
}

}  // namespace Pellam
