#include <pellam/ByteString/Split.hpp>

#include <pellam/Combinators/detail/SeparatorSink.hpp>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Pellam::ByteStreams {

namespace {

constexpr std::array<bool, 256> spaceTable = [] {
  std::array<bool, 256> table{};
  for (unsigned char b : {9, 10, 11, 12, 13, 32, 160}) table[b] = true;
  return table;
}();

// Finders are types, not function pointers, so that they inline into the
// splitter.
//
// Lines are short (tens of bytes), and for them a call to memchr costs more
// than the scan: the first 128 bytes are compared here, 32 at a time, and
// memchr takes over for longer lines.
struct FindLineFeed {
  [[gnu::always_inline]] std::int64_t operator()(const unsigned char* bytes, std::int64_t n) const {
    std::int64_t k = 0;
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const std::int64_t inlineBytes = n < kInlineScan ? n : kInlineScan;
    for (; k + 32 <= inlineBytes; k += 32) {
      const __m128i a =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k)), lineFeed);
      const __m128i b = _mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k + 16)), lineFeed);
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                            (static_cast<unsigned>(_mm_movemask_epi8(b)) << 16);
      if (mask != 0) return k + __builtin_ctz(mask);
    }
    if (n < 32) {
      for (; k < n; ++k) {
        if (bytes[k] == '\n') return k;
      }
      return n;
    }
#endif
    if (k >= n) return n;
    const void* hit = std::memchr(bytes + k, '\n', static_cast<std::size_t>(n - k));
    return hit ? static_cast<const unsigned char*>(hit) - bytes : n;
  }
  static constexpr std::int64_t kInlineScan = 128;
  static constexpr bool findsLineFeeds = true;
};

struct FindSpace {
  std::int64_t operator()(const unsigned char* bytes, std::int64_t n) const {
    std::int64_t k = 0;
    while (k < n && !spaceTable[bytes[k]]) ++k;
    return k;
  }
};

const ByteString& oneByte(char c) {
  static const ByteString lineFeed("\n");
  static const ByteString blank(" ");
  return c == '\n' ? lineFeed : blank;
}

// --- The line feed index's scan.
//
// A block of 64 bytes gives a mask of its line feeds. Lines are tens of
// bytes long, so a block rarely holds more than a few: the first positions
// are written whatever the mask holds (the count only moves on for real
// ones), and only a block with more loops.

using Positions = const char**;

#if defined(__x86_64__)
[[gnu::target("avx2,bmi")]] int listLineFeedsAvx2(const char* p, const char* stop, Positions out) {
  int n = 0;
  const __m256i lineFeed = _mm256_set1_epi8('\n');
  for (; stop - p >= 64; p += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    std::uint64_t mask =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lineFeed))) |
        (static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lineFeed))))
         << 32);
    for (int i = 0; i < 4; ++i) {
      out[n] = p + _tzcnt_u64(mask);  // 64 for an empty mask: not counted
      n += mask != 0;
      mask = _blsr_u64(mask);
    }
    while (mask != 0) {
      out[n++] = p + _tzcnt_u64(mask);
      mask = _blsr_u64(mask);
    }
  }
  for (; p < stop; ++p) {
    if (*p == '\n') out[n++] = p;
  }
  return n;
}
#endif

int listLineFeedsPortable(const char* p, const char* stop, Positions out) {
  int n = 0;
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n');
  auto maskOf16 = [&](const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed))));
  };
  for (; stop - p >= 64; p += 64) {
    std::uint64_t mask = maskOf16(p) | (maskOf16(p + 16) << 16) | (maskOf16(p + 32) << 32) |
                         (maskOf16(p + 48) << 48);
    for (int i = 0; i < 4; ++i) {
      out[n] = p + __builtin_ctzll(mask | (std::uint64_t{1} << 63));
      n += mask != 0;
      mask &= mask - 1;
    }
    while (mask != 0) {
      out[n++] = p + __builtin_ctzll(mask);
      mask &= mask - 1;
    }
  }
#endif
  for (; p < stop; ++p) {
    if (*p == '\n') out[n++] = p;
  }
  return n;
}

}  // namespace

detail::LineFeedLister detail::portableLineFeedLister() noexcept { return listLineFeedsPortable; }

detail::LineFeedLister detail::avx2LineFeedLister() noexcept {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")) return listLineFeedsAvx2;
#endif
  return nullptr;
}

void detail::LineFeedIndex::scanWindow() {
  static const LineFeedLister list = [] {
    const LineFeedLister avx2 = avx2LineFeedLister();
    return avx2 ? avx2 : portableLineFeedLister();
  }();
  const char* stop = end_ - scanned_ > kWindow ? scanned_ + kWindow : end_;
  static_assert(kSlack >= 4, "a block writes four positions ahead");
  count_ = list(scanned_, stop, positions_.data());
  scanned_ = stop;
  at_ = 0;
}

bool isSpaceByte(unsigned char b) noexcept { return spaceTable[b]; }

InputStream<ByteString> lines(InputStream<ByteString> in) {
  return detail::splitStream(FindLineFeed{}, -1, std::move(in));
}

InputStream<ByteString> linesBounded(std::int64_t maxBytes, InputStream<ByteString> in) {
  detail::checkLimit("linesBounded", maxBytes);
  return detail::splitStream(FindLineFeed{}, maxBytes, std::move(in));
}

namespace {

// The pieces between white space, with the pieces that are empty or only
// white space dropped (a caller may push back a piece that holds some).
template <class Find, class IsSpace>
InputStream<ByteString> wordsBetween(Find find, IsSpace isSpace, InputStream<ByteString> in) {
  auto pieces =
      std::make_shared<InputStream<ByteString>>(detail::splitStream(find, -1, std::move(in)));
  return InputStream<ByteString>(
      Pellam::detail::SharedTag{},
      [pieces, isSpace]() -> std::optional<ByteString> {
        while (std::optional<ByteString> piece = pieces->_read()) {
          const auto* bytes = reinterpret_cast<const unsigned char*>(piece->data());
          std::int64_t i = 0;
          while (i < piece->size() && isSpace(bytes[i])) ++i;
          if (i < piece->size()) return piece;
        }
        return std::nullopt;
      },
      [pieces](ByteString word) { pieces->_unRead(std::move(word)); });
}

}  // namespace

InputStream<ByteString> words(InputStream<ByteString> in) {
  return wordsBetween(
      FindSpace{}, [](unsigned char b) { return spaceTable[b]; }, std::move(in));
}

// unlines and unwords write each piece and a separator as two writes; the
// separator sink keeps the failure rule for them (the write that threw has
// taken its piece: what of it is still due goes first on the next write).
using SeparatorSink = Combinators::detail::SeparatorSink<ByteString>;

OutputStream<ByteString> unlines(OutputStream<ByteString> out) {
  auto s = std::make_shared<SeparatorSink>(std::move(out));
  return OutputStream<ByteString>([s](std::optional<ByteString> v) {
    if (s->begin(v)) s->write(std::move(*v), oneByte('\n'));
  });
}

OutputStream<ByteString> unwords(OutputStream<ByteString> out) {
  auto s = std::make_shared<SeparatorSink>(std::move(out));
  return OutputStream<ByteString>([s, written = false](std::optional<ByteString> v) mutable {
    if (!s->begin(v)) return;
    if (std::exchange(written, true)) {
      s->write(oneByte(' '), std::move(*v));
    } else {
      s->write(std::move(*v));
    }
  });
}

// --- Lines as Unix tools count them, and words of UTF-8 text.

namespace {

struct FindAsciiSpace {
  std::int64_t operator()(const unsigned char* bytes, std::int64_t n) const {
    std::int64_t k = 0;
    while (k < n && !isAsciiSpaceByte(bytes[k])) ++k;
    return k;
  }
};

}  // namespace

bool isAsciiSpaceByte(unsigned char b) noexcept { return b == ' ' || (b >= '\t' && b <= '\r'); }

InputStream<ByteString> unixLines(InputStream<ByteString> in) {
  auto pieces = std::make_shared<InputStream<ByteString>>(lines(std::move(in)));
  return Internal::makeInputStream<ByteString>([pieces]() -> std::optional<ByteString> {
    std::optional<ByteString> line = pieces->_read();
    if (!line || !line->empty()) return line;
    // An empty piece is a line unless it is the last piece, the one after a
    // final line feed (or the one of an input with no bytes at all).
    std::optional<ByteString> next;
    try {
      next = pieces->_read();
    } catch (...) {
      pieces->_unRead(std::move(*line));  // the line stays for the next read
      throw;
    }
    if (!next) return std::nullopt;
    pieces->_unRead(std::move(*next));
    return line;
  });
}

InputStream<ByteString> asciiWords(InputStream<ByteString> in) {
  return wordsBetween(
      FindAsciiSpace{}, [](unsigned char b) { return isAsciiSpaceByte(b); }, std::move(in));
}

}  // namespace Pellam::ByteStreams
