#include <pellam/Handle/Device.hpp>
#include <pellam/Handle/HandleError.hpp>

namespace Pellam {

Device::~Device() = default;

void Device::unsupported(const char* operation) const {
  throwHandleError(HandleError::Unsupported, describe() + ": " + operation);
}

std::string Device::describe() const { return "device"; }

std::int64_t Device::read(char*, std::int64_t) { unsupported("read"); }
void Device::write(const char*, std::int64_t) { unsupported("write"); }

void Device::writeGathered(std::span<const ByteString> pieces) {
  for (const ByteString& piece : pieces) {
    if (!piece.empty()) write(piece.data(), piece.size());
  }
}

std::int64_t Device::blockSize() const noexcept { return standardDeviceBlockSize; }
bool Device::gathersWrites() const noexcept { return false; }
SeekableDevice* Device::seekable() noexcept { return nullptr; }
TerminalDevice* Device::terminal() noexcept { return nullptr; }

}  // namespace Pellam
