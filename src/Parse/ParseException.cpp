/*
 * Builds the text of parse errors, with or without a byte offset, and prints them singly or as a
 * bracketed list.
 */
#include <ostream>
#include <pellam/Parse/ParseException.hpp>

namespace Pellam {

// message_ reads the member, since the parameter has been moved from; description_ must therefore
// be declared before message_ in the class.
ParseException::ParseException(std::string description)
    : description_(std::move(description)), message_("Parse exception: " + description_) {}

ParseException::ParseException(std::string description, std::int64_t offset)
    : description_(std::move(description)),
      offset_(offset),
      message_("Parse exception: " + description_ + " at byte offset " + std::to_string(offset)) {}

std::ostream& operator<<(std::ostream& os, const ParseException& e) { return os << e.what(); }

std::ostream& operator<<(std::ostream& os, const std::vector<ParseException>& es) {
  os << '[';
  for (std::size_t i = 0; i < es.size(); ++i) {
    if (i) os << ',';
    os << es[i];
  }
  return os << ']';
}

// Contexts "a", "b" with message "x" give "[parsing a/b] x"; without contexts the message comes
// back unchanged.
std::string Parse::describeFailure(const std::vector<std::string>& contexts,
                                   const std::string& message) {
  if (contexts.empty()) return message;
  std::string d = "[parsing ";
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (i) d += '/';
    d += contexts[i];
  }
  d += "] ";
  d += message;
  return d;
}

}  // namespace Pellam
