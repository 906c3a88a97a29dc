// Devices over byte streams: what lets a Handle read from an
// InputStream<ByteString> and write to an OutputStream<ByteString>.
//
// Three kinds: InputStreamDevice (reads only), OutputStreamDevice (writes
// only) and StreamPairDevice (an SP of an input stream and an output stream,
// both directions independent). None is a terminal or seekable; every
// operation a kind cannot do throws the Unsupported handle error without
// touching its streams. Buffers hold 32752 bytes.
//
// Reading: each fill or raw read reads the input stream until it gives a
// non-empty chunk or the end. An empty chunk is a flush request, not the
// end: the device reads on, so the handle sees end of input only where the
// stream really ends. Bytes of a chunk that do not fit are pushed back into
// the stream with unRead, so no byte is lost.
//
// Writing: each flush copies the buffer's valid bytes into a new ByteString
// (the handle reuses the buffer) and writes it, also when there are none.
// close() of the output and pair kinds writes end of stream; closing an
// input device does nothing to its stream.
//
// The overrides keep Device's contracts (Device.hpp); ready() always says
// yes (a stream cannot be asked without reading it), and exceptions of the
// streams pass through to the handle's caller. Making a device reads and
// writes nothing.
//
// Ownership: a device holds its streams. Threads: the streams are used from
// whichever thread the handle calls in; wrap them with the locking wrappers
// (the handles of the Handle module do) when that can be more than one.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Handle/Device.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>

namespace Pellam::Internal {

inline constexpr std::int64_t streamDeviceBufferSize = 32752;

class InputStreamDevice final : public Device {
 public:
  explicit InputStreamDevice(InputStream<ByteString> in);

  bool ready(bool forWriting, int timeoutMilliseconds) override;
  void close() override;
  bool isTerminal() override;
  bool isSeekable() override;
  DeviceType devType() override;

  std::int64_t read(char* p, std::int64_t n) override;

  Buffer newBuffer(BufferState state) override;
  std::pair<std::int64_t, Buffer> fillReadBuffer(Buffer b) override;
  Buffer emptyWriteBuffer(Buffer b) override;

  std::string describe() const override { return "input stream"; }

 private:
  InputStream<ByteString> in_;
  BufferPool pool_;
};

class OutputStreamDevice final : public Device {
 public:
  explicit OutputStreamDevice(OutputStream<ByteString> out);

  bool ready(bool forWriting, int timeoutMilliseconds) override;
  void close() override;
  bool isTerminal() override;
  bool isSeekable() override;
  DeviceType devType() override;

  void write(const char* p, std::int64_t n) override;

  Buffer newBuffer(BufferState state) override;
  Buffer emptyWriteBuffer(Buffer b) override;
  Buffer flushWriteBuffer(Buffer b) override;
  std::pair<std::int64_t, Buffer> flushWriteBuffer0(Buffer b) override;

  std::string describe() const override { return "output stream"; }

 private:
  OutputStream<ByteString> out_;
  BufferPool pool_;
};

class StreamPairDevice final : public Device {
 public:
  explicit StreamPairDevice(SP<InputStream<ByteString>, OutputStream<ByteString>> streams);

  bool ready(bool forWriting, int timeoutMilliseconds) override;
  void close() override;
  bool isTerminal() override;
  bool isSeekable() override;
  DeviceType devType() override;

  std::int64_t read(char* p, std::int64_t n) override;
  void write(const char* p, std::int64_t n) override;

  Buffer newBuffer(BufferState state) override;
  std::pair<std::int64_t, Buffer> fillReadBuffer(Buffer b) override;
  Buffer emptyWriteBuffer(Buffer b) override;
  Buffer flushWriteBuffer(Buffer b) override;
  std::pair<std::int64_t, Buffer> flushWriteBuffer0(Buffer b) override;

  std::string describe() const override { return "stream pair"; }

 private:
  SP<InputStream<ByteString>, OutputStream<ByteString>> streams_;
  BufferPool pool_;
};

}  // namespace Pellam::Internal

#pragma GCC visibility pop
