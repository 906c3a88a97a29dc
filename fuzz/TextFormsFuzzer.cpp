// The text forms: CompressionLevel and MatchInfo rendering, and the parsing
// of CompressionLevel.
//   - Every level renders, at either precedence, to text that parses back to
//     it; text rendered plainly does not parse where an argument's
//     parentheses are required.
//   - Arbitrary text that parses as a level holds exactly that number in
//     decimal (no overflow, no stray sign), and renders back to text that
//     parses to the same level.
//   - A MatchInfo renders to its keyword and a string literal that this
//     target reads back to the same bytes (so the rendering is unambiguous),
//     parenthesised exactly when rendered as an argument; a list renders as
//     its elements between brackets.
#include "FuzzInput.hpp"

#include <pellam/Internal/Search/MatchInfo.hpp>
#include <pellam/Zlib/CompressionLevel.hpp>

#include <cstring>

namespace {

using Pellam::ByteString;
using Pellam::CompressionLevel;
using PellamFuzz::fuzzCheck;

// Reads a double-quoted literal at s[pos] with the escapes the rendering
// uses; advances pos past it.
std::optional<std::string> readLiteral(std::string_view s, std::size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++pos >= s.size()) return std::nullopt;
    const char e = s[pos];
    static constexpr std::string_view names = "abtnvfr\"\\";
    static constexpr std::string_view values = "\a\b\t\n\v\f\r\"\\";
    if (std::size_t k = names.find(e); k != std::string_view::npos) {
      out += values[k];
    } else if (e >= '0' && e <= '3' && pos + 2 < s.size() && s[pos + 1] >= '0' &&
               s[pos + 1] <= '7' && s[pos + 2] >= '0' && s[pos + 2] <= '7') {
      out += static_cast<char>((e - '0') * 64 + (s[pos + 1] - '0') * 8 + (s[pos + 2] - '0'));
      pos += 2;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Reads one rendered MatchInfo at s[pos].
std::optional<Pellam::MatchInfo> readMatchInfo(std::string_view s, std::size_t& pos,
                                               bool argument) {
  if (argument) {
    if (pos >= s.size() || s[pos] != '(') return std::nullopt;
    ++pos;
  }
  bool isMatch;
  if (s.substr(pos).starts_with("Match ")) {
    isMatch = true;
    pos += 6;
  } else if (s.substr(pos).starts_with("NoMatch ")) {
    isMatch = false;
    pos += 8;
  } else {
    return std::nullopt;
  }
  std::optional<std::string> bytes = readLiteral(s, pos);
  if (!bytes) return std::nullopt;
  if (argument) {
    if (pos >= s.size() || s[pos] != ')') return std::nullopt;
    ++pos;
  }
  if (isMatch) return Pellam::MatchInfo(Pellam::Match{ByteString(*bytes)});
  return Pellam::MatchInfo(Pellam::NoMatch{ByteString(*bytes)});
}

void checkLevel(CompressionLevel l) {
  const std::string plain = Pellam::showCompressionLevel(l);
  const std::string argument = Pellam::showCompressionLevel(l, 11);
  fuzzCheck(Pellam::parseCompressionLevel(plain) == l, "a level does not read back", plain);
  fuzzCheck(Pellam::parseCompressionLevel(argument, 11) == l,
            "an argument level does not read back", argument);
  fuzzCheck(Pellam::parseCompressionLevel(argument) == l, "extra parentheses are not accepted",
            argument);
  fuzzCheck(!Pellam::parseCompressionLevel(plain, 11),
            "an argument without parentheses is accepted", plain);
}

// The signed number written in text (digits, with a '-' before them if there
// is one), if it fits in 64 bits.
std::optional<std::int64_t> numberIn(std::string_view text) {
  const std::size_t first = text.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t last = first;
  while (last < text.size() && text[last] >= '0' && text[last] <= '9') ++last;
  const bool negative = text.substr(0, first).find('-') != std::string_view::npos;
  // Accumulate negatively so that the most negative level fits.
  std::int64_t v = 0;
  for (std::size_t i = first; i < last; ++i) {
    const int d = text[i] - '0';
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A level from the first eight bytes, and some near the edges.
  std::int64_t raw = 0;
  if (size > 0) std::memcpy(&raw, data, std::min<std::size_t>(size, sizeof raw));
  for (std::int64_t l : {raw, (-CompressionLevel(raw))._level, raw / 1000, INT64_MIN, INT64_MAX}) {
    checkLevel(CompressionLevel(l));
  }

  for (int precedence : {0, 11}) {
    if (std::optional<CompressionLevel> l = Pellam::parseCompressionLevel(text, precedence)) {
      fuzzCheck(numberIn(text) == l->_level, "a parsed level is not the number in the text",
                PellamTest::printable(text));
      checkLevel(*l);
    }
  }

  // MatchInfo: the input (after its first byte) as the bytes of a value.
  if (size == 0) return 0;
  const ByteString bytes(text.substr(1));
  const std::vector<Pellam::MatchInfo> values = {
      Pellam::MatchInfo(Pellam::Match{bytes}), Pellam::MatchInfo(Pellam::NoMatch{bytes}),
      Pellam::MatchInfo(Pellam::NoMatch{ByteString(text.substr(0, size / 2))})};
  for (const Pellam::MatchInfo& m : values) {
    for (bool argument : {false, true}) {
      const std::string shown = Pellam::showMatchInfo(m, argument ? 11 : 0);
      std::size_t pos = 0;
      std::optional<Pellam::MatchInfo> back = readMatchInfo(shown, pos, argument);
      fuzzCheck(back && *back == m && pos == shown.size(), "a MatchInfo does not read back", shown);
    }
  }
  const std::string list = Pellam::showMatchInfos(values);
  std::size_t pos = 1;
  fuzzCheck(list.front() == '[' && list.back() == ']', "a list is not bracketed", list);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) {
      fuzzCheck(list[pos] == ',', "list elements are not separated by commas", list);
      ++pos;
    }
    std::optional<Pellam::MatchInfo> back = readMatchInfo(list, pos, false);
    fuzzCheck(back && *back == values[i], "a list element does not read back", list);
  }
  fuzzCheck(pos + 1 == list.size(), "a list holds more than its elements", list);
  return 0;
}
