/*
 * Renders search results as text: a constructor name followed by the bytes as a quoted string,
 * singly or in a bracketed list. The stream operators print that same text. Bytes outside
 * printable ASCII are escaped, so the output stays readable whatever the data holds.
 */
#include <pellam/Internal/Search/MatchInfo.hpp>

#include <ostream>

namespace Pellam {

namespace {

void appendQuoted(std::string& out, const ByteString& bytes) {
  out.push_back('"');
  for (std::int64_t i = 0; i < bytes.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and the shifts below yield proper
    // octal digits.
    const unsigned char b = bytes[i];
    switch (b) {
      case '"':
        out += "\\\"";
        // Goes on with the next byte, past the general case after the switch.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
    } else {
      // The escape has three octal digits even for small values, so a digit that follows in the
      // data cannot be taken as part of it: 0x1B gives \033 and 0xFF gives \377.
      out.push_back('\\');
      out.push_back(static_cast<char>('0' + (b >> 6)));
      out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
      out.push_back(static_cast<char>('0' + (b & 7)));
    }
  }
  out.push_back('"');
}

}  // namespace

std::string showMatchInfo(const MatchInfo& m, int precedence) {
  // Function application binds at 10: an argument above that needs brackets.
  const bool bracket = precedence > 10;
  std::string out;
  if (bracket) out.push_back('(');
  const bool isMatch = std::holds_alternative<Match>(m);
  out += isMatch ? "Match " : "NoMatch ";
  appendQuoted(out, isMatch ? std::get<Match>(m)._bytes : std::get<NoMatch>(m)._bytes);
  if (bracket) out.push_back(')');
  return out;
}

std::string showMatchInfos(const std::vector<MatchInfo>& ms) {
  std::string out = "[";
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += showMatchInfo(ms[i]);
  }
  out.push_back(']');
  return out;
}

// The argument converts to a temporary MatchInfo, so single alternatives and the variant share one
// format.
std::ostream& operator<<(std::ostream& os, const Match& m) { return os << showMatchInfo(m); }
std::ostream& operator<<(std::ostream& os, const NoMatch& m) { return os << showMatchInfo(m); }
std::ostream& operator<<(std::ostream& os, const MatchInfo& m) { return os << showMatchInfo(m); }

}  // namespace Pellam
