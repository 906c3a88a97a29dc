// MatchInfo: one run of the output of a streaming substring search. A Match
// holds the pattern (the value given to search, sharing its storage); a
// NoMatch holds a non-empty run of input bytes in which no reported
// occurrence starts. Both hold their bytes by value.
//
// Text form: the keyword, a blank, and the bytes as a double-quoted C++
// string literal: printable ASCII as itself, the double quote and the
// backslash escaped, \a \b \t \n \v \f \r by name, and every other byte as a
// three-digit octal escape (three digits always, so a following digit can
// never be read as part of it). Rendered as an argument (precedence above 10)
// the text is parenthesised; a list renders as [a,b,c].
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>

#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

namespace Pellam {

// An occurrence of the pattern.
struct Match {
  ByteString _bytes;  // the pattern
  // Equal when the bytes are.
  friend bool operator==(const Match&, const Match&) = default;
};

// A run of input in which no reported occurrence starts.
struct NoMatch {
  ByteString _bytes;  // the run, never empty
  // Equal when the bytes are.
  friend bool operator==(const NoMatch&, const NoMatch&) = default;
};

// Equal when the same alternative holds byte-wise equal bytes.
using MatchInfo = std::variant<Match, NoMatch>;

// The text form at the given precedence of the surrounding rendering.
std::string showMatchInfo(const MatchInfo& m, int precedence = 0);
std::string showMatchInfos(const std::vector<MatchInfo>& ms);

// Writes the text form (precedence 0).
std::ostream& operator<<(std::ostream& os, const Match& m);
std::ostream& operator<<(std::ostream& os, const NoMatch& m);
std::ostream& operator<<(std::ostream& os, const MatchInfo& m);

}  // namespace Pellam

#pragma GCC visibility pop
