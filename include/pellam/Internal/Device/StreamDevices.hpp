// Devices over byte streams: what lets a Handle read from an
// InputStream<ByteString> and write to an OutputStream<ByteString>.
//
// Three kinds, each its own type: InputStreamDevice (reads only),
// OutputStreamDevice (writes only) and StreamPairDevice (an SP of an input
// stream and an output stream, both directions independent). They share one
// implementation, StreamDevice, which overrides what a stream can do of the
// device operations (pellam/Handle/Device.hpp). None is a terminal or
// seekable; every operation a kind cannot do (positions, terminal settings,
// dup, the non-blocking forms, the direction it lacks) throws the Unsupported
// handle error without touching its streams. Blocks and buffers hold 32752
// bytes.
//
// Reading (read, fillReadBuffer): each reads the input stream until it gives
// a non-empty chunk or the end. An empty chunk is a flush request, not the
// end: the device reads on, so the handle sees end of input only where the
// stream really ends. Bytes of a chunk that do not fit are pushed back into
// the stream with unRead, so no byte is lost.
//
// Writing (write, flushWriteBuffer): each copies the bytes into a new
// ByteString (the handle reuses its block) and writes it; a flushed buffer is
// written also when it holds none. close() of the output and pair kinds
// writes end of stream; closing an input device does nothing to its stream.
//
// ready() always says yes (a stream cannot be asked without reading it), and
// exceptions of the streams pass through to the handle's caller. Making a
// device reads and writes nothing.
//
// Ownership: a device holds its streams. Threads: the streams are used from
// whichever thread the handle calls in; wrap them with the locking wrappers
// (the handles of the Handle module do) when that can be more than one.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <optional>
#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Handle/Buffer.hpp>
#include <pellam/Handle/Device.hpp>
#include <pellam/Internal/Stream.hpp>
#include <string>

namespace Pellam::Internal {

// The size of every block and buffer of these devices: the library's
// standard buffer size, 32752 bytes.
inline constexpr std::int64_t streamDeviceBufferSize = standardDeviceBlockSize;

// The device operations the three kinds share (see the top of this file).
class StreamDevice : public Device {
 public:
  // Device control
  bool ready(bool forWriting, int timeoutMilliseconds) override;
  void close() override;
  DeviceType devType() override;

  // Raw transfer
  std::int64_t read(char* p, std::int64_t n) override;
  void write(const char* p, std::int64_t n) override;

  // Buffered transfer
  Buffer newBuffer(BufferState state) override;
  std::pair<std::int64_t, Buffer> fillReadBuffer(Buffer b) override;
  Buffer emptyWriteBuffer(Buffer b) override;
  Buffer flushWriteBuffer(Buffer b) override;
  std::pair<std::int64_t, Buffer> flushWriteBuffer0(Buffer b) override;

  std::int64_t blockSize() const noexcept override { return streamDeviceBufferSize; }
  std::string describe() const override { return description_; }

 protected:
  // A device reading `in` and writing `out`; an absent one is a direction
  // the kind lacks. `description` names the device in error messages.
  StreamDevice(std::optional<InputStream<ByteString>> in,
               std::optional<OutputStream<ByteString>> out, std::string description);

 private:
  const InputStream<ByteString>& input(const char* operation) const;
  const OutputStream<ByteString>& output(const char* operation) const;

  std::optional<InputStream<ByteString>> in_;    // absent: the kind cannot read
  std::optional<OutputStream<ByteString>> out_;  // absent: the kind cannot write
  std::string description_;
  BufferPool pool_;
};

// A device that reads `in` and cannot write.
class InputStreamDevice final : public StreamDevice {
 public:
  // The device over `in`.
  explicit InputStreamDevice(InputStream<ByteString> in);
};

// A device that writes `out` and cannot read.
class OutputStreamDevice final : public StreamDevice {
 public:
  // The device over `out`.
  explicit OutputStreamDevice(OutputStream<ByteString> out);
};

// A device that reads the first stream of the pair and writes the second.
class StreamPairDevice final : public StreamDevice {
 public:
  // The device over the two streams.
  explicit StreamPairDevice(SP<InputStream<ByteString>, OutputStream<ByteString>> streams);
};

}  // namespace Pellam::Internal

#pragma GCC visibility pop
