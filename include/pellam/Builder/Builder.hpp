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

#include <charconv>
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

struct ByteSpan {
  const char* _data;
  std::int64_t _size;
};

// Trivially copyable, so that small builders move as plain bytes. Pieces
// that need an owner (byte strings, steps) refer to it by index.
struct Piece {
  PieceKind _kind;
  std::uint8_t _length;  // InlineBytes: byte count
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

  // The bytes of `bytes`, copied now (a builder never borrows memory).
  static Builder string(std::string_view bytes);
  // One byte, stored inline.
  static Builder character(char c) noexcept { return inlineBytes(&c, 1); }
  static Builder byte(std::uint8_t b) noexcept {
    char c = static_cast<char>(b);
    return inlineBytes(&c, 1);
  }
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
    if (!list_ && !other.list_ && count_ == 1 && other.count_ == 1 &&
        !(inline_[0]._kind == detail::PieceKind::InlineBytes &&
          other.inline_[0]._kind == detail::PieceKind::InlineBytes)) {
      inline_[1] = other.inline_[0];
      count_ = 2;
      return *this;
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
    Builder b;
    detail::Piece& p = b.inline_[0];
    p._kind = detail::PieceKind::InlineBytes;
    p._length = static_cast<std::uint8_t>(n);
    std::memcpy(p._bytes, data, n);
    b.count_ = 1;
    return b;
  }
  template <std::integral I>
  static Builder integer(I value, std::uint8_t base) noexcept {
    Builder b;
    detail::Piece& p = b.inline_[0];
    if constexpr (std::is_signed_v<I>) {
      p._kind = detail::PieceKind::Signed;
      p._signed = static_cast<std::int64_t>(value);
    } else {
      p._kind = detail::PieceKind::Unsigned;
      p._unsigned = static_cast<std::uint64_t>(value);
    }
    p._format = base;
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

// Every chunk passed on stays valid: a buffer is never written again before
// its pending bytes' region (it continues after them, or a new buffer of at
// least `size` bytes and `minSize` is allocated).
BufferAllocStrategy freshBufferStrategy(std::int64_t size);

// The current buffer is emptied and written again whenever it is large
// enough, so a chunk passed on is valid only until the next one is made.
BufferAllocStrategy reuseBufferStrategy(std::function<BuilderBuffer()> firstBuffer);

}  // namespace Pellam

#pragma GCC visibility pop
