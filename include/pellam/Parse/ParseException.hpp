// ParseException: a parse of a byte stream failed, or the input ended while
// the parser still wanted more.
//
// It holds one description: the parser's message, preceded by the contexts
// it failed in, "[parsing a/b] message". what() and operator<< print
// "Parse exception: " followed by the description and nothing else; a vector
// of them prints as "[first,second]".
#pragma once
#pragma GCC visibility push(default)

#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

namespace Pellam {

class ParseException : public std::exception {
 public:
  explicit ParseException(std::string description);
  // The description alone, without the "Parse exception: " prefix.
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return message_.c_str(); }
  friend bool operator==(const ParseException& a, const ParseException& b) {
    return a.description_ == b.description_;
  }

 private:
  std::string description_;
  std::string message_;
};

std::ostream& operator<<(std::ostream& os, const ParseException& e);
std::ostream& operator<<(std::ostream& os, const std::vector<ParseException>& es);

namespace Parse {
// The description of a failure with these contexts and message: the message
// alone when there are no contexts, else "[parsing " contexts joined by "/"
// "] " message.
std::string describeFailure(const std::vector<std::string>& contexts, const std::string& message);
}  // namespace Parse

}  // namespace Pellam

#pragma GCC visibility pop
