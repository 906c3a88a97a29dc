// Device: what moves the bytes under a Handle.
//
// A handle does the buffering and the locking; a device does the transfers.
// This is the one interface between the two: the device operations in three
// groups (device control, raw transfer, buffered transfer), then the two
// questions a handle asks when it is made. A device overrides what it can do;
// every other operation throws the Unsupported handle error naming the device
// and the operation, and touches nothing (pellam/Handle/HandleError.hpp).
// The exceptions are close(), which every device has, the yes/no questions
// isTerminal() and isSeekable(), which answer false, and writeGathered(),
// which falls back on write().
//
// A handle uses read, write, writeGathered and close for its transfers, and
// isSeekable, seek, tell and getSize for positions. The buffered transfer is
// for code that wants the device to lend it buffers of its own block size;
// the devices over byte streams (pellam/Internal/Device/StreamDevices.hpp)
// offer it.
//
// Ownership: a device is owned by the handle(s) made over it (shared_ptr).
// Threads: a handle calls read with its read lock held and write and
// writeGathered with its write lock held, so a device sees one reader and one
// writer at a time, but on a duplex device (a socket, a stream pair) the two
// may run at the same time on two threads. close() and the positions run
// with both locks held. A device need not be thread-safe beyond that.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <memory>
#include <optional>
#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Handle/Buffer.hpp>
#include <pellam/Internal/ChunkSize.hpp>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>

namespace Pellam {

// The buffer size a device gets unless it asks for another: the library's
// standard buffer size.
inline constexpr std::int64_t standardDeviceBlockSize = standardChunkSize;

// Where a seek's position counts from: the start, the current position, or
// the end.
enum class SeekMode { Absolute, Relative, FromEnd };

// What a device is on: a byte stream with no position (a pipe, a socket, a
// terminal, a stream of the library), a regular file, a block device, or a
// directory.
enum class DeviceType { Directory, Stream, RegularFile, RawDevice };

// The device operations a handle calls (see the top of this file).
class Device {
 public:
  virtual ~Device();

  // ---- Device control ----------------------------------------------------

  // Whether a read (or a write) would not block, waiting up to the timeout.
  virtual bool ready(bool forWriting, int timeoutMilliseconds);
  // Releases what the device holds. The handle calls it once, when it is
  // closed (or dropped while open), and no other operation after it.
  virtual void close() = 0;
  // Whether the device is on a terminal (false unless overridden).
  virtual bool isTerminal();
  // Whether reads and writes move one byte position (a regular file, a block
  // device), so that a handle must lock both directions together (false
  // unless overridden). A device may still be asked to seek when it says
  // false: a descriptor lets the system try, and a pipe fails with ESPIPE.
  virtual bool isSeekable();
  // Moves the position: to `position`, by `position`, or to the end plus
  // `position`. REQUIRES: the resulting position is not negative.
  virtual void seek(SeekMode mode, std::int64_t position);
  // The current byte position: where the device reads or writes next.
  virtual std::int64_t tell();
  // The size in bytes.
  virtual std::int64_t getSize();
  // Truncates or extends to `size` bytes.
  virtual void setSize(std::int64_t size);
  // A terminal's settings: whether typed characters are echoed, and raw mode
  // (input passed on byte by byte, no line editing, no signals from control
  // characters; off restores both). They change the terminal itself, so they
  // outlive the device and every other user of the terminal sees them.
  virtual void setEcho(bool on);
  virtual bool getEcho();
  virtual void setRaw(bool on);
  virtual DeviceType devType();
  // A second device on the same object.
  virtual std::shared_ptr<Device> dup();
  // Makes target refer to this device's object.
  virtual void dup2(Device& target);

  // ---- Raw transfer ------------------------------------------------------

  // Reads up to n bytes to p and returns how many it placed there, as soon as
  // at least one byte is there; 0 only at end of input.
  // REQUIRES: n > 0; p points to n writable bytes.
  virtual std::int64_t read(char* p, std::int64_t n);
  // The same without blocking: nullopt when no byte is there yet.
  virtual std::optional<std::int64_t> readNonBlocking(char* p, std::int64_t n);
  // Transfers all n bytes at p, in order, before it returns. If it throws,
  // some of the bytes may have gone out.
  // REQUIRES: n > 0; p points to n readable bytes, valid until write returns.
  virtual void write(const char* p, std::int64_t n);
  // Transfers what it can of n bytes at p without blocking and returns the
  // count, or nullopt when it would block.
  virtual std::optional<std::int64_t> writeNonBlocking(const char* p, std::int64_t n);
  // Transfers every byte of every piece, in order, as write() does. The
  // default writes the non-empty pieces one by one, going on with the next
  // piece when one throws and throwing the first failure at the end (every
  // piece is offered once); a device that can send several pieces in one go
  // (writev) overrides it and says so with gathersWrites().
  // REQUIRES: the pieces stay unchanged until writeGathered returns.
  virtual void writeGathered(std::span<const ByteString> pieces);

  // ---- Buffered transfer -------------------------------------------------

  // An empty buffer (_l = _r = 0) of the device's block size in `state`.
  virtual Buffer newBuffer(BufferState state);
  // Adds bytes at b._r (at most b.room()); returns the count added, 0 at end
  // of input, and the buffer. REQUIRES: b came from newBuffer.
  virtual std::pair<std::int64_t, Buffer> fillReadBuffer(Buffer b);
  // The same without blocking: nullopt when no byte is there yet.
  virtual std::pair<std::optional<std::int64_t>, Buffer> fillReadBuffer0(Buffer b);
  // b as an empty write buffer (its window reset), ready for new bytes.
  virtual Buffer emptyWriteBuffer(Buffer b);
  // Hands over b's bytes [_l, _r), also when there are none, and returns
  // the buffer emptied.
  virtual Buffer flushWriteBuffer(Buffer b);
  // The same, with the number of bytes handed over.
  virtual std::pair<std::int64_t, Buffer> flushWriteBuffer0(Buffer b);

  // ---- What the handle asks when it is made ------------------------------
  // Constant over the device's life; never throw.

  // The size of the blocks the handle reads into and buffers writes in.
  virtual std::int64_t blockSize() const noexcept;
  // Whether writeGathered sends several pieces in one go. When it does, the
  // handle keeps large written chunks by reference and hands them over as
  // they are; otherwise it copies every byte into its block and writes the
  // block with write().
  virtual bool gathersWrites() const noexcept;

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
