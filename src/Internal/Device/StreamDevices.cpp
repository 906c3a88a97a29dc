#include <pellam/Internal/Device/StreamDevices.hpp>

#include <algorithm>
#include <cstring>
#include <optional>

namespace Pellam::Internal {

namespace {

// Reads past empty chunks (flush requests); nullopt at the real end.
std::optional<ByteString> nextNonEmpty(const InputStream<ByteString>& in) {
  for (;;) {
    std::optional<ByteString> chunk = in._read();
    if (!chunk || !chunk->empty()) return chunk;
  }
}

// Copies up to `room` bytes of the next chunk to `to`; the rest goes back.
std::int64_t takeInto(const InputStream<ByteString>& in, char* to, std::int64_t room) {
  if (room <= 0) return 0;
  std::optional<ByteString> chunk = nextNonEmpty(in);
  if (!chunk) return 0;
  std::int64_t k = std::min(chunk->size(), room);
  std::memcpy(to, chunk->data(), static_cast<std::size_t>(k));
  if (k < chunk->size()) in._unRead(chunk->drop(k));
  return k;
}

std::pair<std::int64_t, Buffer> fillFrom(const InputStream<ByteString>& in, Buffer b) {
  std::int64_t k = takeInto(in, b.data() + b._r, b.room());
  b._r += k;
  return {k, std::move(b)};
}

Buffer emptied(Buffer b) {
  b._state = BufferState::WriteBuffer;
  b._l = b._r = 0;
  return b;
}

std::pair<std::int64_t, Buffer> flushTo(const OutputStream<ByteString>& out, Buffer b) {
  std::int64_t count = b.available();
  out._write(ByteString(std::string_view(b.data() + b._l, static_cast<std::size_t>(count))));
  return {count, emptied(std::move(b))};
}

void writeTo(const OutputStream<ByteString>& out, const char* p, std::int64_t n) {
  out._write(ByteString(std::string_view(p, static_cast<std::size_t>(n))));
}

}  // namespace

// Input device

InputStreamDevice::InputStreamDevice(InputStream<ByteString> in)
    : in_(std::move(in)), pool_(streamDeviceBufferSize) {}

bool InputStreamDevice::ready(bool, int) { return true; }
void InputStreamDevice::close() {}
bool InputStreamDevice::isTerminal() { return false; }
bool InputStreamDevice::isSeekable() { return false; }
DeviceType InputStreamDevice::devType() { return DeviceType::Stream; }

std::int64_t InputStreamDevice::read(char* p, std::int64_t n) { return takeInto(in_, p, n); }

Buffer InputStreamDevice::newBuffer(BufferState state) { return pool_.newBuffer(state); }

std::pair<std::int64_t, Buffer> InputStreamDevice::fillReadBuffer(Buffer b) {
  return fillFrom(in_, std::move(b));
}

Buffer InputStreamDevice::emptyWriteBuffer(Buffer b) { return emptied(std::move(b)); }

// Output device

OutputStreamDevice::OutputStreamDevice(OutputStream<ByteString> out)
    : out_(std::move(out)), pool_(streamDeviceBufferSize) {}

bool OutputStreamDevice::ready(bool, int) { return true; }
void OutputStreamDevice::close() { out_._write(std::nullopt); }
bool OutputStreamDevice::isTerminal() { return false; }
bool OutputStreamDevice::isSeekable() { return false; }
DeviceType OutputStreamDevice::devType() { return DeviceType::Stream; }

void OutputStreamDevice::write(const char* p, std::int64_t n) { writeTo(out_, p, n); }

Buffer OutputStreamDevice::newBuffer(BufferState state) { return pool_.newBuffer(state); }
Buffer OutputStreamDevice::emptyWriteBuffer(Buffer b) { return emptied(std::move(b)); }
Buffer OutputStreamDevice::flushWriteBuffer(Buffer b) { return flushTo(out_, std::move(b)).second; }
std::pair<std::int64_t, Buffer> OutputStreamDevice::flushWriteBuffer0(Buffer b) {
  return flushTo(out_, std::move(b));
}

// Pair device

StreamPairDevice::StreamPairDevice(SP<InputStream<ByteString>, OutputStream<ByteString>> streams)
    : streams_(std::move(streams)), pool_(streamDeviceBufferSize) {}

bool StreamPairDevice::ready(bool, int) { return true; }
void StreamPairDevice::close() { streams_.second._write(std::nullopt); }
bool StreamPairDevice::isTerminal() { return false; }
bool StreamPairDevice::isSeekable() { return false; }
DeviceType StreamPairDevice::devType() { return DeviceType::Stream; }

std::int64_t StreamPairDevice::read(char* p, std::int64_t n) { return takeInto(streams_.first, p, n); }
void StreamPairDevice::write(const char* p, std::int64_t n) { writeTo(streams_.second, p, n); }

Buffer StreamPairDevice::newBuffer(BufferState state) { return pool_.newBuffer(state); }
std::pair<std::int64_t, Buffer> StreamPairDevice::fillReadBuffer(Buffer b) {
  return fillFrom(streams_.first, std::move(b));
}
Buffer StreamPairDevice::emptyWriteBuffer(Buffer b) { return emptied(std::move(b)); }
Buffer StreamPairDevice::flushWriteBuffer(Buffer b) {
  return flushTo(streams_.second, std::move(b)).second;
}
std::pair<std::int64_t, Buffer> StreamPairDevice::flushWriteBuffer0(Buffer b) {
  return flushTo(streams_.second, std::move(b));
}

}  // namespace Pellam::Internal
