// DeviceOperations: the complete set of device operations that the devices
// over byte streams offer, in three groups (device control, raw transfer,
// buffered transfer), beside the transfer core of Device that a Handle uses.
//
// A handle needs only the core (pellam/Handle/Device.hpp). This interface is
// the rest of what the stream devices answer, so that code written against
// the full operation set can be given one of them: a handle's own buffering
// is done with read and write, and the buffered transfer below lends the
// caller buffers of the device's own block size instead.
//
// Every operation a device cannot do throws the Unsupported handle error and
// touches nothing (pellam/Handle/HandleError.hpp).
//
// Threads: as the core: one reader and one writer at a time, which may run
// at the same time on a duplex device; the rest from one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <memory>
#include <optional>
#include <pellam/Handle/Buffer.hpp>
#include <pellam/Handle/Device.hpp>
#include <pellam/Handle/SeekableDevice.hpp>
#include <utility>

namespace Pellam::Internal {

enum class DeviceType { Directory, Stream, RegularFile, RawDevice };

class DeviceOperations {
 public:
  // ---- Device control ----------------------------------------------------
  // Whether a read (or a write) would not block, waiting up to the timeout.
  virtual bool ready(bool forWriting, int timeoutMilliseconds) = 0;
  // close() is the core's Device::close.
  virtual bool isTerminal() = 0;
  virtual bool isSeekable() = 0;
  virtual void seek(SeekMode mode, std::int64_t position) = 0;
  virtual std::int64_t tell() = 0;
  virtual std::int64_t getSize() = 0;
  virtual void setSize(std::int64_t size) = 0;  // truncates or extends
  virtual void setEcho(bool on) = 0;
  virtual bool getEcho() = 0;
  virtual void setRaw(bool on) = 0;
  virtual DeviceType devType() = 0;
  // A second device on the same object.
  virtual std::shared_ptr<Device> dup() = 0;
  // Makes target refer to this device's object.
  virtual void dup2(Device& target) = 0;

  // ---- Raw transfer ------------------------------------------------------
  // read and write are the core's. The non-blocking forms return nullopt
  // when they would block.
  // REQUIRES (both): p points to n bytes.
  virtual std::optional<std::int64_t> readNonBlocking(char* p, std::int64_t n) = 0;
  virtual std::optional<std::int64_t> writeNonBlocking(const char* p, std::int64_t n) = 0;

  // ---- Buffered transfer -------------------------------------------------
  // An empty buffer (_l = _r = 0) of the device's block size in `state`.
  virtual Buffer newBuffer(BufferState state) = 0;
  // Adds bytes at b._r (at most b.room()); returns the count added, 0 at end
  // of input, and the buffer. REQUIRES: b came from newBuffer.
  virtual std::pair<std::int64_t, Buffer> fillReadBuffer(Buffer b) = 0;
  // The same without blocking: nullopt when no byte is there yet.
  virtual std::pair<std::optional<std::int64_t>, Buffer> fillReadBuffer0(Buffer b) = 0;
  // b as an empty write buffer (its window reset), ready for new bytes; the
  // device itself is not used.
  virtual Buffer emptyWriteBuffer(Buffer b) = 0;
  // Hands over b's bytes [_l, _r), also when there are none, and returns
  // the buffer emptied.
  virtual Buffer flushWriteBuffer(Buffer b) = 0;
  // The same, with the number of bytes handed over.
  virtual std::pair<std::int64_t, Buffer> flushWriteBuffer0(Buffer b) = 0;

 protected:
  ~DeviceOperations() = default;  // owned as a Device, never through this interface
};

}  // namespace Pellam::Internal

#pragma GCC visibility pop
