#include <exception>
#include <pellam/Handle/Device.hpp>
#include <pellam/Handle/HandleError.hpp>

namespace Pellam {

Device::~Device() = default;

void Device::unsupported(const char* operation) const {
  throwHandleError(HandleError::Unsupported, describe() + ": " + operation);
}

std::string Device::describe() const { return "device"; }

// Device control

bool Device::ready(bool, int) { unsupported("ready"); }
bool Device::isTerminal() { return false; }
bool Device::isSeekable() { return false; }
void Device::seek(SeekMode, std::int64_t) { unsupported("seek"); }
std::int64_t Device::tell() { unsupported("tell"); }
std::int64_t Device::getSize() { unsupported("getSize"); }
void Device::setSize(std::int64_t) { unsupported("setSize"); }
void Device::setEcho(bool) { unsupported("setEcho"); }
bool Device::getEcho() { unsupported("getEcho"); }
void Device::setRaw(bool) { unsupported("setRaw"); }
DeviceType Device::devType() { unsupported("devType"); }
std::shared_ptr<Device> Device::dup() { unsupported("dup"); }
void Device::dup2(Device&) { unsupported("dup2"); }

// Raw transfer

std::int64_t Device::read(char*, std::int64_t) { unsupported("read"); }
std::optional<std::int64_t> Device::readNonBlocking(char*, std::int64_t) {
  unsupported("readNonBlocking");
}
void Device::write(const char*, std::int64_t) { unsupported("write"); }
std::optional<std::int64_t> Device::writeNonBlocking(const char*, std::int64_t) {
  unsupported("writeNonBlocking");
}

// A piece whose write throws has been offered; the pieces after it are still
// offered, each once, so that one failure loses no piece that the device
// never saw. The first failure is thrown at the end.
void Device::writeGathered(std::span<const ByteString> pieces) {
  std::exception_ptr failure;
  for (const ByteString& piece : pieces) {
    if (piece.empty()) continue;
    try {
      write(piece.data(), piece.size());
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Buffered transfer

Buffer Device::newBuffer(BufferState) { unsupported("newBuffer"); }
std::pair<std::int64_t, Buffer> Device::fillReadBuffer(Buffer) { unsupported("fillReadBuffer"); }
std::pair<std::optional<std::int64_t>, Buffer> Device::fillReadBuffer0(Buffer) {
  unsupported("fillReadBuffer0");
}
Buffer Device::emptyWriteBuffer(Buffer) { unsupported("emptyWriteBuffer"); }
Buffer Device::flushWriteBuffer(Buffer) { unsupported("flushWriteBuffer"); }
std::pair<std::int64_t, Buffer> Device::flushWriteBuffer0(Buffer) {
  unsupported("flushWriteBuffer0");
}

// What the handle asks

std::int64_t Device::blockSize() const noexcept { return standardDeviceBlockSize; }
bool Device::gathersWrites() const noexcept { return false; }

}  // namespace Pellam
