/*
 * Shortens a byte string for display: below 32 bytes it is quoted whole, otherwise the first and
 * last 14 bytes are shown with the total size.
 */
#include <pellam/Debug/Condense.hpp>

#include <cstdint>
#include <string>

namespace Pellam::Debug {

namespace {
constexpr std::int64_t kWholeBelow = 32;
constexpr std::int64_t kEndBytes = 14;
}  // namespace

ByteString condense(const ByteString& s) {
  const std::int64_t n = s.size();
  std::string out;
  if (n < kWholeBelow) {
    out.reserve(static_cast<std::size_t>(n) + 2);
    out += '"';
    out += s.view();
    out += '"';
  } else {
    // For 40 bytes, 12 are left out and the text ends in (40 bytes).
    out.reserve(2 * kEndBytes + 32);
    out += '"';
    out += s.view().substr(0, kEndBytes);
    out += " ... ";
    out += s.view().substr(static_cast<std::size_t>(n - kEndBytes));
    out += "\" (";
    out += std::to_string(n);
    out += " bytes)";
  }
  return ByteString(out);
}

}  // namespace Pellam::Debug
