#include <pellam/Handle/Device.hpp>
#include <pellam/Handle/HandleError.hpp>

#include <exception>

namespace Pellam {

Device::~Device() = default;

void Device::unsupported(const char* operation) const {
  throwHandleError(HandleError::Unsupported, describe() + ": " + operation);
}

std::string Device::describe() const { return "device"; }

std::int64_t Device::read(char*, std::int64_t) { unsupported("read"); }
void Device::write(const char*, std::int64_t) { unsupported("write"); }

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

std::int64_t Device::blockSize() const noexcept { return standardDeviceBlockSize; }
bool Device::gathersWrites() const noexcept { return false; }
SeekableDevice* Device::seekable() noexcept { return nullptr; }
TerminalDevice* Device::terminal() noexcept { return nullptr; }

}  // namespace Pellam
