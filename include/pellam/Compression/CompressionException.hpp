// CompressionException: the one error of every compression stream, whatever
// the format (ZlibException, the zlib module's error, is one of these). It is
// thrown by the read or write that meets the problem, after all output
// decoded before the problem has been handed out; the message says what went
// wrong (the format library's own words where it gives them), kind() says
// which class of problem it is and format() which format was being read or
// written, when one was.
//
// One type with a kind, rather than one per format, because callers react to
// the class of problem (cut-off download, trailing junk, not compressed at
// all), not to the library that found it; a detecting decompressor may meet
// any format.
#pragma once
#pragma GCC visibility push(default)

#include <optional>
#include <pellam/Compression/CompressionFormat.hpp>
#include <stdexcept>
#include <string>

namespace Pellam {

// The error of the compression streams (see above).
class CompressionException : public std::runtime_error {
 public:
  // The class of problem.
  enum class Kind {
    CorruptData,      // not a valid stream of the expected format
    Truncated,        // the input ended inside a compressed stream
    TrailingData,     // bytes after the end of the compressed data
    NeedsDictionary,  // a zlib stream made with a preset dictionary
    OutOfMemory,
    Internal,       // the library reported a usage or version error
    UnknownFormat,  // the detecting decompressor recognised no format
    Unsupported,    // valid, but asks for what this build cannot do (a window size, a version)
    Unverified,     // all decoded and handed out, but under an integrity check of a type
                    // this build cannot compute: thrown at the end, after the last byte
  };

  // message is what() says; format, the format being read or written, if known.
  CompressionException(Kind kind, const std::string& message,
                       std::optional<CompressionFormat> format = std::nullopt)
      : std::runtime_error(message), kind_(kind), format_(format) {}

  // The class of problem, and the format being read or written if known.
  Kind kind() const noexcept { return kind_; }
  std::optional<CompressionFormat> format() const noexcept { return format_; }

 private:
  Kind kind_;
  std::optional<CompressionFormat> format_;
};

// The enumerator's name ("Truncated").
const char* kindName(CompressionException::Kind kind) noexcept;

}  // namespace Pellam

#pragma GCC visibility pop
