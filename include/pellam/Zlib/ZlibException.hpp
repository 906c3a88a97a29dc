// ZlibException: the one error of the compression streams. It is thrown by
// the read or write that meets the problem; its message says what went wrong
// (zlib's own message where zlib gives one) and kind() says which class of
// problem it is. Output decoded before the problem has already been handed
// out when it is thrown.
#pragma once
#pragma GCC visibility push(default)

#include <stdexcept>
#include <string>

namespace Pellam {

class ZlibException : public std::runtime_error {
 public:
  enum class Kind {
    CorruptData,       // not a valid stream of the expected format
    Truncated,         // the input ended inside a compressed stream
    TrailingData,      // bytes after the end of the compressed data
    NeedsDictionary,   // a zlib stream made with a preset dictionary
    OutOfMemory,
    Internal,          // zlib reported a usage or version error
  };

  ZlibException(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace Pellam

#pragma GCC visibility pop
