// SeekableDevice: the optional seek part of a Device, for devices that have a
// byte position (a file).
//
// A device that has it returns it from Device::seekable(); the handle uses it
// for Handle::seek, tell and fileSize, and, on a handle open for reading and
// writing, to give back the bytes it read ahead before it writes.
//
// Threads: the handle calls these with both its locks held, never at the same
// time as a transfer.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>

namespace Pellam {

enum class SeekMode { Absolute, Relative, FromEnd };

class SeekableDevice {
 public:
  // Whether reads and writes move one byte position (a regular file, a block
  // device), so that a handle must lock both directions together. A device
  // may offer the part and still answer false: a descriptor always lets the
  // system try to seek, and a pipe then fails with ESPIPE.
  virtual bool isSeekable() = 0;
  // Moves the position: to `position`, by `position`, or to the end plus
  // `position`. REQUIRES: the resulting position is not negative (else the
  // system's EINVAL).
  virtual void seek(SeekMode mode, std::int64_t position) = 0;
  // The current byte position: where the device reads or writes next.
  virtual std::int64_t tell() = 0;
  // The size in bytes; the Unsupported handle error where there is none (a
  // pipe).
  virtual std::int64_t getSize() = 0;

 protected:
  ~SeekableDevice() = default;  // owned as a Device, never through this part
};

}  // namespace Pellam

#pragma GCC visibility pop
