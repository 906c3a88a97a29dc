#include <pellam/ByteString/Exceptions.hpp>

#include <charconv>
#include <cstring>

namespace Pellam {

ReadTooShortException::ReadTooShortException(std::int64_t expected) noexcept : expected_(expected) {
  static constexpr char prefix[] = "Short read, expected ";
  static constexpr char suffix[] = " bytes";
  char* p = message_.data();
  std::memcpy(p, prefix, sizeof prefix - 1);
  p += sizeof prefix - 1;
  // 20 characters hold every int64 with its sign; the buffer has room for them.
  p = std::to_chars(p, p + 20, expected).ptr;
  std::memcpy(p, suffix, sizeof suffix);  // with its terminating zero
}

}  // namespace Pellam
