// Writes reproducible test data for the comparison script: text lines of
// 0-120 printable ASCII bytes (about 1 in 100 lines carries the marker
// FOUND_NEEDLE), or the same shape with 30 % multibyte UTF-8 characters.
//
//   gen text BYTES > file      gen utf8 BYTES > file
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The fixed seed makes the output repeatable. All draws share this state, so one more or one fewer
// call to next() changes everything generated after it.
std::uint64_t state = 0x243F6A8885A308D3ULL;
std::uint64_t next() {  // splitmix64
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Picks the shortest UTF-8 form: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC. Nothing is checked
// here, so callers must pass no surrogates and nothing above 0x10FFFF.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string line(bool utf8) {
  std::string s;
  int chars = static_cast<int>(next() % 121);
  for (int i = 0; i < chars; ++i) {
    // One draw serves twice: the remainder picks the kind of character, the bits from 8 up pick
    // which one.
    std::uint64_t r = next();
    int kind = static_cast<int>(r % 100);
    if (!utf8 || kind < 70) {
      // Printable ASCII with spaces now and then, so that words exist.
      s += (r >> 8) % 7 == 0 ? ' ' : static_cast<char>(33 + (r >> 16) % 94);
    } else if (kind < 85) {
      appendUtf8(s, 0x80 + static_cast<std::uint32_t>((r >> 8) % (0x800 - 0x80)));
    } else if (kind < 97) {
      // The range is shortened by the 0x800 surrogates and the gap is put back below: 0xD7FF
      // stays, 0xD800 becomes 0xE000, and the largest value, 0xF7FF, becomes 0xFFFF.
      std::uint32_t cp = 0x800 + static_cast<std::uint32_t>((r >> 8) % (0x10000 - 0x800 - 0x800));
      if (cp >= 0xD800) cp += 0x800;  // skip the surrogates
      appendUtf8(s, cp);
    } else {
      appendUtf8(s, 0x10000 + static_cast<std::uint32_t>((r >> 8) % (0x110000 - 0x10000)));
    }
  }
  // The length test keeps the modulus at 1 or more; a 12-byte line can only give position 0. The
  // marker overwrites bytes, so the line keeps its length.
  if (!utf8 && s.size() >= 12 && next() % 100 == 0) {
    std::size_t at = next() % (s.size() - 11);
    std::memcpy(&s[at], "FOUND_NEEDLE", 12);
  }
  s += '\n';
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "text") != 0 && std::strcmp(argv[1], "utf8") != 0)) {
    std::fprintf(stderr, "usage: gen text|utf8 BYTES\n");
    return 2;
  }
  bool utf8 = std::strcmp(argv[1], "utf8") == 0;
  long long remaining = std::atoll(argv[2]);
  std::string buffer;
  while (remaining > 0) {
    buffer.clear();
    while (buffer.size() < (1 << 20) && static_cast<long long>(buffer.size()) < remaining)
      buffer += line(utf8);
    // Lines rarely add up to the requested size, so the final block is cut to it and the last line
    // may end early, without its line feed.
    std::size_t n = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(remaining));
    if (std::fwrite(buffer.data(), 1, n, stdout) != n) return 1;
    remaining -= static_cast<long long>(n);
  }
  return 0;
}
