// Builder: a deferred producer of bytes. A Builder does nothing when it is
// made; it writes its bytes later, into buffers it is given, and says when it
// is done, when it needs a fresh buffer with some minimum room, or when it
// wants a ByteString of its own passed on whole (large byte strings, and the
// empty one that asks for a flush).
//
// Builders compose as a monoid: `a + b` renders a then b, `Builder()` renders
// nothing. A builder is a small value: numbers, characters and short byte
// runs are stored inline (no allocation); byte strings are kept by reference
// to their shared storage and copied only when rendered. Every primitive
// copies or co-owns what it is given, so a builder never points into memory
// its maker may free.
//
// BuilderBuffer and BufferAllocStrategy describe where the bytes go; the builder
// streams (BuilderStreams.hpp) are the main users. A buffer's storage is
// shared: a chunk passed on from it is a view of that storage.
//
// Threads: builders are immutable values and may be shared and rendered from
// several threads at once. A BuilderBuffer is plain data for one thread.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>

#include <bit>
#include <charconv>
#include <cstddef>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace Pellam {

class Builder;
struct BuildSignal;

// A step is given the free range [begin, end) and writes from begin.
using BuildStep = std::function<BuildSignal(char* begin, char* end)>;

namespace detail {

enum class PieceKind : std::uint8_t {
  InlineBytes,  // up to kInlineBytes bytes stored in the piece
  CopyBytes,    // bytes of an owned ByteString, copied into the buffer
  InsertBytes,  // an owned ByteString passed on as a chunk of its own
  Signed,       // std::int64_t, base in _format
  Unsigned,     // std::uint64_t, base in _format
  Double,       // _format: 0 shortest, else std::chars_format; _extra: precision
  Float,
  Flush,
  Step,         // an owned BuildStep
};

inline constexpr std::size_t kInlineBytes = 16;
// A number piece keeps up to this many bytes that follow it (a separator,
// a unit) in the second half of its payload, so "number, then a few bytes"
// is one piece.
inline constexpr std::size_t kSuffixBytes = 8;

struct ByteSpan {
  const char* _data;
  std::int64_t _size;
};

// Trivially copyable, so that small builders move as plain bytes. Pieces
// that need an owner (byte strings, steps) refer to it by index.
struct Piece {
  PieceKind _kind;
  std::uint8_t _length;  // InlineBytes: byte count; numbers: suffix length
  std::uint8_t _format;  // numbers: base or float format
  std::uint32_t _extra;  // owner index, or float precision
  union {
    char _bytes[kInlineBytes];
    std::int64_t _signed;
    std::uint64_t _unsigned;
    double _double;
    float _float;
    ByteSpan _span;
  };
};

static_assert(sizeof(Piece) == 24 && alignof(Piece) == 8);

// Builders are made on one side of a stream's write and read on the other
// straight after, while the maker's stores are still in flight. A load that
// spans two such stores cannot take its bytes from them and waits until
// they reach the cache, which costs more than rendering a small number. So
// pieces are made as whole 8-byte words and copied word by word: every load
// then lies inside one store. (Left alone, the compiler merges the word
// copies into 16-byte loads, which straddle the maker's 8-byte stores.)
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
  const std::uint64_t w0 = loadWord(src);
  const std::uint64_t w1 = loadWord(src + 8);
  const std::uint64_t w2 = loadWord(src + 16);
  std::memcpy(dst, &w0, 8);
  std::memcpy(dst + 8, &w1, 8);
  std::memcpy(dst + 16, &w2, 8);
}

// The first word of a piece, made in a register.
struct PieceHeader {
  PieceKind _kind;
  std::uint8_t _length;
  std::uint8_t _format;
  std::uint8_t _unused;
  std::uint32_t _extra;
};
static_assert(offsetof(Piece, _length) == offsetof(PieceHeader, _length) &&
              offsetof(Piece, _format) == offsetof(PieceHeader, _format) &&
              offsetof(Piece, _extra) == offsetof(PieceHeader, _extra) &&
              offsetof(Piece, _bytes) == 8 && sizeof(PieceHeader) == 8);

// A piece with every byte set, written as three whole words.
inline Piece makePiece(PieceHeader header, std::uint64_t lo, std::uint64_t hi = 0) noexcept {
  Piece p;
  const auto h = std::bit_cast<std::uint64_t>(header);
  auto* dst = reinterpret_cast<unsigned char*>(&p);
  std::memcpy(dst, &h, 8);
  std::memcpy(dst + 8, &lo, 8);
  std::memcpy(dst + 16, &hi, 8);
  return p;
}

inline bool isNumberKind(PieceKind k) noexcept {
  return k == PieceKind::Signed || k == PieceKind::Unsigned || k == PieceKind::Double ||
         k == PieceKind::Float;
}

// Appends the bytes of an InlineBytes piece to a number's suffix when they
// fit; false (and nothing changed) otherwise.
inline bool foldIntoSuffix(Piece& number, const Piece& bytes) noexcept {
  if (!isNumberKind(number._kind) || bytes._kind != PieceKind::InlineBytes ||
      number._length + bytes._length > kSuffixBytes) {
    return false;
  }
  if (bytes._length == 0) return true;
  auto mask = [](unsigned n) {
    return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
  };
  if constexpr (std::endian::native == std::endian::little) {
    // In a register, so that the suffix is stored as one word again.
    std::uint64_t suffix;
    std::uint64_t more;
    std::memcpy(&suffix, number._bytes + 8, 8);
    std::memcpy(&more, bytes._bytes, 8);
    suffix = (suffix & mask(number._length)) | ((more & mask(bytes._length)) << (8 * number._length));
    std::memcpy(number._bytes + 8, &suffix, 8);
  } else {
    std::memcpy(number._bytes + 8 + number._length, bytes._bytes, bytes._length);
  }
  number._length = static_cast<std::uint8_t>(number._length + bytes._length);
  return true;
}

// Storage of a builder with more than the inline number of pieces, or with
// pieces that own something.
struct PieceList {
  std::vector<Piece> _pieces;
  std::vector<std::shared_ptr<const void>> _owners;
};

struct BuildCursor;

}  // namespace detail

class Builder {
 public:
  // The empty builder: renders nothing.
  Builder() noexcept = default;
  Builder(const Builder&) = default;
  Builder& operator=(const Builder&) = default;
  // Moves copy the inline pieces in use, word by word (see copyPiece).
  Builder(Builder&& other) noexcept : count_(other.count_), list_(std::move(other.list_)) {
    if (count_ > 0) detail::copyPiece(inline_[0], other.inline_[0]);
    if (count_ > 1) detail::copyPiece(inline_[1], other.inline_[1]);
    other.count_ = 0;
  }
  Builder& operator=(Builder&& other) noexcept {
    if (this != &other) {
      count_ = other.count_;
      if (count_ > 0) detail::copyPiece(inline_[0], other.inline_[0]);
      if (count_ > 1) detail::copyPiece(inline_[1], other.inline_[1]);
      list_ = std::move(other.list_);
      other.count_ = 0;
    }
    return *this;
  }
  ~Builder() = default;

  // The bytes of `bytes`, copied now (a builder never borrows memory).
  static Builder string(std::string_view bytes);
  // One byte, stored inline.
  static Builder character(char c) noexcept { return oneByte(static_cast<unsigned char>(c)); }
  static Builder byte(std::uint8_t b) noexcept { return oneByte(b); }
  // A byte string: copied into the buffer when it is at most
  // kCopyThreshold bytes, otherwise passed on whole as a chunk of its own.
  static Builder byteString(const ByteString& bytes);
  static Builder copyByteString(const ByteString& bytes);    // always copied
  static Builder insertByteString(const ByteString& bytes);  // always its own chunk

  // Integers through std::to_chars: decimal, or hexadecimal in lower case
  // without prefix (negative values get a leading '-').
  template <std::integral I>
  static Builder decimal(I value) noexcept {
    return integer(value, 10);
  }
  template <std::integral I>
  static Builder hex(I value) noexcept {
    return integer(value, 16);
  }
  // Floating point through std::to_chars: the shortest text that reads back
  // to the same value, or the given format and precision (precision is
  // clamped to 0..100).
  static Builder floating(double value) noexcept;
  static Builder floating(float value) noexcept;
  static Builder floating(double value, std::chars_format format, int precision) noexcept;

  // Passes the pending bytes on, then an empty chunk (a flush request).
  static Builder flush();

  // A primitive written as a step. It must write only inside the range it is
  // given; the rest it reports in BuildSignal::_rest.
  static Builder fromStep(BuildStep step);

  // Appends other's pieces (a renders, then b); shares what other owns.
  Builder& operator+=(const Builder& other) {
    // The common case, two single-piece builders, stays inline.
    if (!list_ && !other.list_ && count_ == 1 && other.count_ == 1) {
      if (detail::foldIntoSuffix(inline_[0], other.inline_[0])) return *this;
      if (!(inline_[0]._kind == detail::PieceKind::InlineBytes &&
            other.inline_[0]._kind == detail::PieceKind::InlineBytes)) {
        inline_[1] = other.inline_[0];
        count_ = 2;
        return *this;
      }
    }
    return append(other);
  }
  friend Builder operator+(Builder a, const Builder& b) {
    a += b;
    return a;
  }
  // The builders rendered one after another; the empty builder for none.
  static Builder concat(std::span<const Builder> builders);

  // Renders the whole builder into one ByteString (flushes render nothing,
  // inserted byte strings are copied in).
  ByteString toByteString() const;

  // Runs the builder on the free range [begin, end): the first step of the
  // protocol, with _rest holding what is left to render.
  BuildSignal run(char* begin, char* end) const;

  // Byte strings up to this size are copied by byteString(); longer ones are
  // inserted whole.
  static constexpr std::int64_t kCopyThreshold = 8160;

 private:
  friend struct detail::BuildCursor;

  static Builder inlineBytes(const char* data, std::size_t n) noexcept {
    unsigned char bytes[detail::kInlineBytes] = {};
    if (n != 0) std::memcpy(bytes, data, n);  // an empty view may have no data pointer
    std::uint64_t lo;
    std::uint64_t hi;
    std::memcpy(&lo, bytes, 8);
    std::memcpy(&hi, bytes + 8, 8);
    return single(detail::makePiece(
        {detail::PieceKind::InlineBytes, static_cast<std::uint8_t>(n), 0, 0, 0}, lo, hi));
  }
  static Builder oneByte(unsigned char c) noexcept {
    // Byte 0 of the payload, whatever the byte order.
    std::uint64_t lo = 0;
    std::memcpy(&lo, &c, 1);
    return single(detail::makePiece({detail::PieceKind::InlineBytes, 1, 0, 0, 0}, lo));
  }
  template <std::integral I>
  static Builder integer(I value, std::uint8_t base) noexcept {
    if constexpr (std::is_signed_v<I>) {
      return single(detail::makePiece({detail::PieceKind::Signed, 0, base, 0, 0},
                                      static_cast<std::uint64_t>(static_cast<std::int64_t>(value))));
    } else {
      return single(detail::makePiece({detail::PieceKind::Unsigned, 0, base, 0, 0},
                                      static_cast<std::uint64_t>(value)));
    }
  }
  static Builder single(const detail::Piece& p) noexcept {
    Builder b;
    b.inline_[0] = p;
    b.count_ = 1;
    return b;
  }
  static Builder owning(detail::Piece piece, std::shared_ptr<const void> owner);

  std::size_t pieceCount() const noexcept { return list_ ? list_->_pieces.size() : count_; }
  const detail::Piece* pieces() const noexcept {
    return list_ ? list_->_pieces.data() : inline_;
  }
  const std::shared_ptr<const void>& owner(const detail::Piece& p) const {
    return list_->_owners[p._extra];
  }
  void appendInline(const detail::Piece& p);
  Builder& append(const Builder& other);
  detail::PieceList& ownList();

  // Small builders keep up to two ownerless pieces inline; anything else
  // lives in list_ (copy on write: shared between copies until appended to).
  static constexpr std::uint32_t kInlinePieces = 2;
  detail::Piece inline_[kInlinePieces];
  std::uint32_t count_ = 0;
  std::shared_ptr<detail::PieceList> list_;
};

// What a step reports, in the order of the protocol.
struct BuildSignal {
  enum class Kind : std::uint8_t {
    Done,              // finished; _next is after the last byte written
    BufferFull,        // needs a buffer with at least _minSize free bytes
    InsertByteString,  // pass the bytes so far on, then _bytes as a chunk
  };
  Kind _kind = Kind::Done;
  char* _next = nullptr;
  std::int64_t _minSize = 0;
  ByteString _bytes;
  Builder _rest;  // what is still to render (BufferFull, InsertByteString)

  static BuildSignal done(char* next) { return {Kind::Done, next, 0, {}, {}}; }
  static BuildSignal bufferFull(char* next, std::int64_t minSize, Builder rest) {
    return {Kind::BufferFull, next, minSize, {}, std::move(rest)};
  }
  static BuildSignal insert(char* next, ByteString bytes, Builder rest) {
    return {Kind::InsertByteString, next, 0, std::move(bytes), std::move(rest)};
  }
};

// A block of bytes with shared ownership. Bytes in [_start, _next) are
// written but not yet passed on; [_next, _end) is free.
struct BuilderBuffer {
  std::shared_ptr<char[]> _storage;
  char* _start = nullptr;
  char* _next = nullptr;
  char* _end = nullptr;

  // A new, empty buffer of `size` bytes (a size below 1 gives 1 byte);
  // throws std::bad_alloc.
  static BuilderBuffer allocate(std::int64_t size);

  std::int64_t capacity() const noexcept { return _end - _storage.get(); }  // whole block
  std::int64_t freeSize() const noexcept { return _end - _next; }           // room left
  bool hasPending() const noexcept { return _next != _start; }  // bytes not passed on
  // The pending bytes as a view of the storage (zero copy).
  ByteString pending() const {
    return ByteString(std::shared_ptr<const void>(_storage), _start, _next - _start);
  }
};

// Where buffers come from: the first one, and the one to continue in after
// a builder asked for `minSize` free bytes (the current buffer is given with
// _next up to date; its pending bytes have been passed on).
struct BufferAllocStrategy {
  std::function<BuilderBuffer()> _firstBuffer;
  std::function<BuilderBuffer(std::int64_t minSize, const BuilderBuffer& current)> _nextBuffer;
};

// The buffer size builderStream uses.
inline constexpr std::int64_t defaultBufferSize = 32752;

// Every chunk passed on stays valid: every buffer, the first included, is
// newly allocated, of at least `size` bytes and at least the room asked for,
// and a buffer is never written again once its bytes have been passed on.
BufferAllocStrategy freshBufferStrategy(std::int64_t size);

// The current buffer is emptied and written again whenever it is large
// enough, so a chunk passed on is valid only until the next one is made.
BufferAllocStrategy reuseBufferStrategy(std::function<BuilderBuffer()> firstBuffer);

}  // namespace Pellam

#pragma GCC visibility pop
