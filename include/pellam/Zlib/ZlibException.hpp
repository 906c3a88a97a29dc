// ZlibException: the error of the zlib and gzip streams, a CompressionException
// (same kinds; format() is Gzip or Zlib). It is thrown by the read or write
// that meets the problem; its message says what went wrong (zlib's own
// message where zlib gives one) and kind() says which class of problem it is.
// Output decoded before the problem has already been handed out when it is
// thrown.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Compression/CompressionException.hpp>
#include <string>

namespace Pellam {

class ZlibException : public CompressionException {
 public:
  // The constructors of CompressionException.
  using CompressionException::CompressionException;
};

}  // namespace Pellam

#pragma GCC visibility pop
