// The pieces a Builder is made of. Private to the builder facility: only
// Builder.hpp and the builder's sources use them; nothing here is a
// contract for users.
//
// A piece is 24 bytes, three 8-byte words:
//
//   word 0 (header)  kind:1  length:1  format:1  unused:1  extra:4
//   word 1 (low)     payload bytes 0..7
//   word 2 (high)    payload bytes 8..15
//
//   kind         length         format         extra        payload (low | high)
//   InlineBytes  count 0..16    -              -            the bytes
//   CopyBytes    -              -              owner index  ByteSpan of the owned bytes
//   InsertBytes  -              -              owner index  ByteSpan of the owned bytes
//   Signed       suffix length  base           -            int64 | suffix
//   Unsigned     suffix length  base           -            uint64 | suffix
//   Double       suffix length  0 (shortest)   precision    double | suffix
//                               or chars_format
//   Float        suffix length  -              -            float | suffix
//   Flush        -              -              -            -
//   Step         -              -              owner index  - (the owner is a BuildStep)
//
// A number's suffix is up to kSuffixBytes bytes that follow it (a separator,
// a unit), so that "number, then a few bytes" is one piece. Owner indices
// refer to PieceList::_owners of the builder holding the piece.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Pellam::detail {

enum class PieceKind : std::uint8_t {
  InlineBytes,
  CopyBytes,    // copied into the buffer when rendered
  InsertBytes,  // passed on as a chunk of its own
  Signed,
  Unsigned,
  Double,
  Float,
  Flush,
  Step,
};

inline constexpr std::size_t kInlineBytes = 16;
inline constexpr std::size_t kSuffixBytes = 8;

// Offsets of the three words in a piece, and of the suffix in the payload.
inline constexpr std::size_t kWordSize = 8;
inline constexpr std::size_t kHeaderWord = 0;
inline constexpr std::size_t kLowWord = 8;
inline constexpr std::size_t kHighWord = 16;
inline constexpr std::size_t kSuffixOffset = kHighWord - kLowWord;

struct ByteSpan {
  const char* _data;
  std::int64_t _size;
};

// Trivially copyable, so that small builders move as plain bytes. Pieces
// that need an owner (byte strings, steps) refer to it by index.
struct Piece {
  PieceKind _kind;
  std::uint8_t _length;
  std::uint8_t _format;
  std::uint32_t _extra;
  union {
    char _bytes[kInlineBytes];
    std::int64_t _signed;
    std::uint64_t _unsigned;
    double _double;
    float _float;
    ByteSpan _span;
  };
};

// The header word, made in a register.
struct PieceHeader {
  PieceKind _kind;
  std::uint8_t _length;
  std::uint8_t _format;
  std::uint8_t _unused;
  std::uint32_t _extra;
};

static_assert(sizeof(Piece) == 3 * kWordSize && alignof(Piece) == kWordSize);
static_assert(sizeof(PieceHeader) == kWordSize && offsetof(Piece, _bytes) == kLowWord &&
              offsetof(Piece, _length) == offsetof(PieceHeader, _length) &&
              offsetof(Piece, _format) == offsetof(PieceHeader, _format) &&
              offsetof(Piece, _extra) == offsetof(PieceHeader, _extra));
static_assert(kSuffixOffset + kSuffixBytes == kInlineBytes);

// Storage of a builder with more than the inline number of pieces, or with
// pieces that own something.
struct PieceList {
  std::vector<Piece> _pieces;
  std::vector<std::shared_ptr<const void>> _owners;
};

// Builders are made on one side of a stream's write and read on the other
// straight after, while the maker's stores are still in flight. A load that
// spans two such stores cannot take its bytes from them and waits until
// they reach the cache, which costs more than rendering a small number. So
// pieces are made as whole words and copied word by word: every load then
// lies inside one store. (Left alone, the compiler merges the word copies
// into 16-byte loads, which straddle the maker's 8-byte stores.)
std::uint64_t loadWord(const void* from) noexcept;
// Copies a piece as three words.
void copyPiece(Piece& to, const Piece& from) noexcept;
// A piece with every byte set, written as three whole words.
Piece makePiece(PieceHeader header, std::uint64_t low, std::uint64_t high = 0) noexcept;

// A number's suffix: the high half of its payload.
const char* suffixOf(const Piece& number) noexcept;
char* suffixOf(Piece& number) noexcept;

bool isNumberKind(PieceKind k) noexcept;
// Appends the bytes of an InlineBytes piece to a number's suffix when they
// fit; false (and nothing changed) otherwise.
bool foldIntoSuffix(Piece& number, const Piece& bytes) noexcept;

// ---- Implementation details follow -------------------------------------------

inline std::uint64_t loadWord(const void* from) noexcept {
  std::uint64_t w;
  std::memcpy(&w, from, sizeof w);
#if defined(__GNUC__)
  asm("" : "+r"(w));  // keeps this load a load of its own
#endif
  return w;
}

inline void copyPiece(Piece& to, const Piece& from) noexcept {
  const auto* src = reinterpret_cast<const unsigned char*>(&from);
  auto* dst = reinterpret_cast<unsigned char*>(&to);
  const std::uint64_t header = loadWord(src + kHeaderWord);
  const std::uint64_t low = loadWord(src + kLowWord);
  const std::uint64_t high = loadWord(src + kHighWord);
  std::memcpy(dst + kHeaderWord, &header, kWordSize);
  std::memcpy(dst + kLowWord, &low, kWordSize);
  std::memcpy(dst + kHighWord, &high, kWordSize);
}

inline Piece makePiece(PieceHeader header, std::uint64_t low, std::uint64_t high) noexcept {
  Piece p;
  const auto h = std::bit_cast<std::uint64_t>(header);
  auto* dst = reinterpret_cast<unsigned char*>(&p);
  std::memcpy(dst + kHeaderWord, &h, kWordSize);
  std::memcpy(dst + kLowWord, &low, kWordSize);
  std::memcpy(dst + kHighWord, &high, kWordSize);
  return p;
}

inline const char* suffixOf(const Piece& number) noexcept { return number._bytes + kSuffixOffset; }
inline char* suffixOf(Piece& number) noexcept { return number._bytes + kSuffixOffset; }

inline bool isNumberKind(PieceKind k) noexcept {
  return k == PieceKind::Signed || k == PieceKind::Unsigned || k == PieceKind::Double ||
         k == PieceKind::Float;
}

inline bool foldIntoSuffix(Piece& number, const Piece& bytes) noexcept {
  if (!isNumberKind(number._kind) || bytes._kind != PieceKind::InlineBytes ||
      number._length + bytes._length > kSuffixBytes) {
    return false;
  }
  if (bytes._length == 0) return true;
  auto mask = [](unsigned n) {
    return n >= kWordSize ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
  };
  if constexpr (std::endian::native == std::endian::little) {
    // In a register, so that the suffix is stored as one word again.
    std::uint64_t suffix;
    std::uint64_t more;
    std::memcpy(&suffix, suffixOf(number), kWordSize);
    std::memcpy(&more, bytes._bytes, kWordSize);
    suffix =
        (suffix & mask(number._length)) | ((more & mask(bytes._length)) << (8 * number._length));
    std::memcpy(suffixOf(number), &suffix, kWordSize);
  } else {
    std::memcpy(suffixOf(number) + number._length, bytes._bytes, bytes._length);
  }
  number._length = static_cast<std::uint8_t>(number._length + bytes._length);
  return true;
}

}  // namespace Pellam::detail

#pragma GCC visibility pop
