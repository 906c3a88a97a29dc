// The exceptions of the byte-stream operations.
//
// Each is a distinct class with a fixed message, caught by its own type; they
// share no base of the library's own, only std::exception. Only
// ReadTooShortException carries a value: the byte count that was requested.
// Copying any of them never allocates and never throws.
#pragma once
#pragma GCC visibility push(default)

#include <array>
#include <cstdint>
#include <exception>

namespace Pellam {

// A limited input produced more bytes than it was allowed to.
class TooManyBytesReadException : public std::exception {
 public:
  // The fixed message.
  const char* what() const noexcept override { return "Too many bytes read"; }
};

// An exact-length output was ended before it had received all its bytes.
class TooFewBytesWrittenException : public std::exception {
 public:
  // The fixed message.
  const char* what() const noexcept override { return "Too few bytes written"; }
};

// A write would have taken a limited output past its limit.
class TooManyBytesWrittenException : public std::exception {
 public:
  // The fixed message.
  const char* what() const noexcept override { return "Too many bytes written"; }
};

// The input ended before the requested number of bytes had arrived.
class ReadTooShortException : public std::exception {
 public:
  // The exception for a read of `expected` bytes.
  explicit ReadTooShortException(std::int64_t expected) noexcept;
  // The byte count that was asked for (not the count still missing).
  std::int64_t expected() const noexcept { return expected_; }
  // "Short read, expected <n> bytes", n in plain decimal.
  const char* what() const noexcept override { return message_.data(); }

 private:
  std::int64_t expected_;
  // Room for the longest message: the fixed words and 20 characters of count.
  std::array<char, 48> message_{};
};

// The input arrived more slowly than the minimum rate.
class RateTooSlowException : public std::exception {
 public:
  // The fixed message.
  const char* what() const noexcept override { return "Input rate too slow"; }
};

// A piece of a bounded splitter grew beyond its limit before its delimiter
// came. Thrown by splitOnBounded and linesBounded.
class PieceTooLongException : public std::exception {
 public:
  // The fixed message.
  const char* what() const noexcept override { return "Piece too long"; }
};

}  // namespace Pellam

#pragma GCC visibility pop
