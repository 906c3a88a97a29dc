// The device under a Handle: what actually moves the bytes.
//
// A handle does the buffering and the locking; a device does the transfers.
// The interface has three groups of operations (control, raw transfer,
// buffered transfer) and a run-time identity of the device's type. Every
// operation has a default that throws the Unsupported handle error, so a
// device overrides exactly what it can do.
//
// How a handle uses its device:
//  - reading, buffered: an empty read buffer from newBuffer(ReadBuffer),
//    filled by fillReadBuffer; a fill of 0 bytes is the end of input;
//  - reading, unbuffered: read(p, n);
//  - writing, buffered: bytes gathered in a buffer from newBuffer(WriteBuffer),
//    handed over by flushWriteBuffer when full or flushed; a device that
//    gathersWrites() instead receives the pending pieces in one writeGathered;
//  - writing, unbuffered: write(p, n), which transfers all n bytes;
//  - close() once, when the handle is closed.
//
// Ownership: a device is owned by the handle(s) made over it (shared_ptr).
// Threads: the handle serialises its calls per direction; a device need not
// be thread-safe itself, but reads and writes of a duplex device may come from
// two threads at once.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Handle/Buffer.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>

namespace Pellam {

enum class SeekMode { Absolute, Relative, FromEnd };
enum class DeviceType { Directory, Stream, RegularFile, RawDevice };

class Device {
 public:
  virtual ~Device();

  // Device control.
  // Whether a read (or write) would not block, waiting up to the timeout.
  virtual bool ready(bool forWriting, int timeoutMilliseconds);
  virtual void close();  // releases what the device holds; called once
  virtual bool isTerminal();
  virtual bool isSeekable();
  virtual void seek(SeekMode mode, std::int64_t position);
  virtual std::int64_t tell();                // the current byte position
  virtual std::int64_t getSize();             // the size in bytes
  virtual void setSize(std::int64_t size);    // truncates or extends
  virtual void setEcho(bool on);              // terminal echo
  virtual bool getEcho();
  virtual void setRaw(bool on);               // terminal raw mode
  virtual DeviceType devType();
  virtual std::shared_ptr<Device> dup();      // a second device on the same object
  virtual void dup2(Device& target);          // makes target refer to this device's object

  // Raw transfer. read returns the count placed at p (0 at end of input);
  // write transfers all n bytes. The non-blocking forms return nullopt when
  // they would block.
  virtual std::int64_t read(char* p, std::int64_t n);
  virtual std::optional<std::int64_t> readNonBlocking(char* p, std::int64_t n);
  virtual void write(const char* p, std::int64_t n);
  virtual std::optional<std::int64_t> writeNonBlocking(const char* p, std::int64_t n);

  // Buffered transfer.
  virtual Buffer newBuffer(BufferState state);  // an empty buffer of the device's size
  // Adds bytes at b._r; returns the count added (0: end of input) and the buffer.
  virtual std::pair<std::int64_t, Buffer> fillReadBuffer(Buffer b);
  // The same without blocking: nullopt when no byte is there yet.
  virtual std::pair<std::optional<std::int64_t>, Buffer> fillReadBuffer0(Buffer b);
  // b as an empty write buffer (its window reset), ready for new bytes.
  virtual Buffer emptyWriteBuffer(Buffer b);
  // Hands over b's bytes [_l, _r) and returns the buffer emptied.
  virtual Buffer flushWriteBuffer(Buffer b);
  // Hands over as much of b as the device takes in one go: the count and
  // the rest of b.
  virtual std::pair<std::int64_t, Buffer> flushWriteBuffer0(Buffer b);

  // Gathered writes: a device that can transfer several pieces in one go
  // (writev) says so; writeGathered transfers all bytes of every piece, in
  // order. The default writes the pieces one by one.
  virtual bool gathersWrites() const;
  virtual void writeGathered(std::span<const ByteString> pieces);

  // The device's run-time type identity.
  const std::type_info& typeIdentity() const noexcept { return typeid(*this); }

  // A short description for error messages ("descriptor 5", "input stream").
  virtual std::string describe() const;

 protected:
  // Throws the Unsupported handle error naming the operation.
  [[noreturn]] void unsupported(const char* operation) const;
};

}  // namespace Pellam

#pragma GCC visibility pop
