#include <algorithm>
#include <cstring>
#include <pellam/Internal/Device/StreamDevices.hpp>
#include <utility>

namespace Pellam::Internal {

namespace {

// Reads past empty chunks (flush requests); nullopt at the real end.
std::optional<ByteString> nextNonEmpty(const InputStream<ByteString>& in) {
  for (;;) {
    // takeInto reports the end of input as 0, so an empty chunk must not get through to it and
    // look like the end.
    std::optional<ByteString> chunk = in._read();
    if (!chunk || !chunk->empty()) return chunk;
  }
}

// Copies up to `room` bytes of the next chunk to `to`; the rest goes back.
std::int64_t takeInto(const InputStream<ByteString>& in, char* to, std::int64_t room) {
  // With no room nothing is read, so such a call neither blocks nor consumes input, and its 0 does
  // not mean the end.
  if (room <= 0) return 0;
  std::optional<ByteString> chunk = nextNonEmpty(in);
  if (!chunk) return 0;
  // One chunk at most is used per call, so a short count does not mean the end. With a 10-byte
  // chunk and room for 4, 4 bytes are copied and 6 go back for the next read.
  std::int64_t k = std::min(chunk->size(), room);
  std::memcpy(to, chunk->data(), static_cast<std::size_t>(k));
  if (k < chunk->size()) in._unRead(chunk->drop(k));
  return k;
}

// A copy: the chunk shares nothing with the caller's storage, which it reuses.
void writeCopy(const OutputStream<ByteString>& out, const char* p, std::int64_t n) {
  out._write(ByteString(std::string_view(p, static_cast<std::size_t>(n))));
}

}  // namespace

StreamDevice::StreamDevice(std::optional<InputStream<ByteString>> in,
                           std::optional<OutputStream<ByteString>> out, std::string description)
    : in_(std::move(in)),
      out_(std::move(out)),
      description_(std::move(description)),
      pool_(streamDeviceBufferSize) {}

const InputStream<ByteString>& StreamDevice::input(const char* operation) const {
  // The dereference below relies on unsupported() not returning.
  if (!in_) unsupported(operation);
  return *in_;
}

const OutputStream<ByteString>& StreamDevice::output(const char* operation) const {
  if (!out_) unsupported(operation);
  return *out_;
}

// Device control

bool StreamDevice::ready(bool, int) { return true; }

void StreamDevice::close() {
  // nullopt marks the end of the output. The input side is not touched, and a device without
  // output closes without doing anything.
  if (out_) out_->_write(std::nullopt);
}

DeviceType StreamDevice::devType() { return DeviceType::Stream; }

// Raw transfer

std::int64_t StreamDevice::read(char* p, std::int64_t n) { return takeInto(input("read"), p, n); }

void StreamDevice::write(const char* p, std::int64_t n) { writeCopy(output("write"), p, n); }

// Buffered transfer

Buffer StreamDevice::newBuffer(BufferState state) { return pool_.newBuffer(state); }

std::pair<std::int64_t, Buffer> StreamDevice::fillReadBuffer(Buffer b) {
  // New bytes go in at _r, behind those already buffered, and room() bounds the copy. A count of 0
  // means the end of input or a full buffer.
  std::int64_t k = takeInto(input("fillReadBuffer"), b.data() + b._r, b.room());
  b._r += k;
  return {k, std::move(b)};
}

Buffer StreamDevice::emptyWriteBuffer(Buffer b) {
  b._state = BufferState::WriteBuffer;
  b._l = b._r = 0;
  return b;
}

Buffer StreamDevice::flushWriteBuffer(Buffer b) { return flushWriteBuffer0(std::move(b)).second; }

std::pair<std::int64_t, Buffer> StreamDevice::flushWriteBuffer0(Buffer b) {
  const OutputStream<ByteString>& out = output("flushWriteBuffer");
  // Taken before emptyWriteBuffer sets _l and _r to 0. An empty buffer still sends an empty chunk,
  // which acts as a flush request.
  std::int64_t count = b.available();
  writeCopy(out, b.data() + b._l, count);
  return {count, emptyWriteBuffer(std::move(b))};
}

// The kinds

InputStreamDevice::InputStreamDevice(InputStream<ByteString> in)
    : StreamDevice(std::move(in), std::nullopt, "input stream") {}

OutputStreamDevice::OutputStreamDevice(OutputStream<ByteString> out)
    : StreamDevice(std::nullopt, std::move(out), "output stream") {}

StreamPairDevice::StreamPairDevice(SP<InputStream<ByteString>, OutputStream<ByteString>> streams)
    : StreamDevice(std::move(streams.first), std::move(streams.second), "stream pair") {}

}  // namespace Pellam::Internal
