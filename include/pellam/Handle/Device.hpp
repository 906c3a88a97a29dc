// Device: what moves the bytes under a Handle.
//
// A handle does the buffering and the locking; a device does the transfers.
// The interface is a transfer core (read, write, gathered write, close) and
// two optional parts a device may have: a byte position (SeekableDevice.hpp)
// and a terminal's settings (TerminalDevice.hpp). A device says which parts
// it has through seekable() and terminal(); a null answer means it has none,
// and the handle reports the Unsupported handle error for what would need it.
//
// The full set of device operations that the stream devices offer (device
// control, raw and buffered transfer) is in
// pellam/Internal/Device/DeviceOperations.hpp; a handle needs only this core.
//
// Ownership: a device is owned by the handle(s) made over it (shared_ptr).
// Threads: a handle calls read with its read lock held and write and
// writeGathered with its write lock held, so a device sees one reader and one
// writer at a time, but on a duplex device (a socket, a stream pair) the two
// may run at the same time on two threads. close() runs with both locks held.
// A device need not be thread-safe beyond that.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/ChunkSize.hpp>
#include <span>
#include <string>
#include <typeinfo>

namespace Pellam {

class SeekableDevice;
class TerminalDevice;

// The buffer size a device gets unless it asks for another: the library's
// standard buffer size.
inline constexpr std::int64_t standardDeviceBlockSize = standardChunkSize;

class Device {
 public:
  virtual ~Device();

  // ---- Transfer core -----------------------------------------------------

  // Reads up to n bytes to p and returns how many it placed there, as soon as
  // at least one byte is there; 0 only at end of input. A device that cannot
  // read throws the Unsupported handle error (the default).
  // REQUIRES: n > 0; p points to n writable bytes.
  virtual std::int64_t read(char* p, std::int64_t n);

  // Transfers all n bytes at p, in order, before it returns. A device that
  // cannot write throws the Unsupported handle error (the default). If it
  // throws otherwise, some of the bytes may have gone out.
  // REQUIRES: n > 0; p points to n readable bytes, valid until write returns.
  virtual void write(const char* p, std::int64_t n);

  // Transfers every byte of every piece, in order, as write() does. The
  // default writes the non-empty pieces one by one, going on with the next
  // piece when one throws and throwing the first failure at the end (every
  // piece is offered once); a device that can send several pieces in one go
  // (writev) overrides it and says so with gathersWrites().
  // REQUIRES: the pieces stay unchanged until writeGathered returns.
  virtual void writeGathered(std::span<const ByteString> pieces);

  // Releases what the device holds. The handle calls it once, when it is
  // closed (or dropped while open), and no other operation after it.
  virtual void close() = 0;

  // ---- What the handle asks when it is made ------------------------------
  // Constant over the device's life; never throw.

  // The size of the blocks the handle reads into and buffers writes in.
  virtual std::int64_t blockSize() const noexcept;
  // Whether writeGathered sends several pieces in one go. When it does, the
  // handle keeps large written chunks by reference and hands them over as
  // they are; otherwise it copies every byte into its block and writes the
  // block with write().
  virtual bool gathersWrites() const noexcept;

  // ---- Optional parts ----------------------------------------------------
  // The device's seek part, or null when it has no byte position to move.
  virtual SeekableDevice* seekable() noexcept;
  // The device's terminal part, or null when it is no terminal.
  virtual TerminalDevice* terminal() noexcept;

  // ---- Identity ----------------------------------------------------------
  // The device's run-time type identity.
  const std::type_info& typeIdentity() const noexcept { return typeid(*this); }
  // A short description for error messages ("descriptor 5", "input stream").
  virtual std::string describe() const;

 protected:
  // Throws the Unsupported handle error naming the device and the operation.
  [[noreturn]] void unsupported(const char* operation) const;
};

}  // namespace Pellam

#pragma GCC visibility pop
