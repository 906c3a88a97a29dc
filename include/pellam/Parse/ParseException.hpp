// ParseException: a parse of a byte stream failed, or the input ended while
// the parser still wanted more.
//
// It holds one description: the parser's message, preceded by the contexts
// it failed in, "[parsing a/b] message", and, when it comes from a stream,
// where in the stream the failure happened: the offset of the byte the
// parser failed at, counted from the first byte parseFromStream (or the
// parserToInputStream stream, over all its reads) took from the stream.
// what() and operator<< print "Parse exception: " followed by the
// description, then " at byte offset N" when the offset is known; a vector
// of them prints as "[first,second]". Two exceptions are equal when their
// descriptions are.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace Pellam {

// A failed parse (see above).
class ParseException : public std::exception {
 public:
  // An exception with this description, and the offset when it is known.
  explicit ParseException(std::string description);
  ParseException(std::string description, std::int64_t offset);
  // The description alone, without the "Parse exception: " prefix.
  const std::string& description() const noexcept { return description_; }
  // Where in the stream the parse failed (see above); std::nullopt when the
  // exception was made without one.
  std::optional<std::int64_t> offset() const noexcept { return offset_; }
  // "Parse exception: " and the description, then the offset when known.
  const char* what() const noexcept override { return message_.c_str(); }
  // Equal when the descriptions are.
  friend bool operator==(const ParseException& a, const ParseException& b) {
    return a.description_ == b.description_;
  }

 private:
  std::string description_;
  std::optional<std::int64_t> offset_;
  std::string message_;
};

// Prints what() of e, and a vector of them as "[first,second]".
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
