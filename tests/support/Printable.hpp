// The one way the tests and the fuzz targets show bytes in a failure
// message: printable ASCII as is, everything else (and the quote and the
// backslash, so that a quoted piece reads back unambiguously) as \xNN.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace PellamTest {

// The bytes escaped; past `limit` bytes only the total size is shown.
inline std::string printable(std::string_view bytes, std::size_t limit = 200) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace PellamTest
