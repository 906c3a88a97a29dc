// Builder: a deferred producer of bytes. A Builder does nothing when it is
// made; it writes its bytes later, into buffers it is given, and says when it
// is done, when it needs a fresh buffer with some minimum room, or when it
// wants a ByteString of its own passed on whole (large byte strings, and the
// empty one that asks for a flush). Builders compose as a monoid: `a + b`
// renders a then b, `Builder()` renders nothing. BuilderBuffer and
// BufferAllocStrategy say where the bytes go; the builder streams
// (BuilderStreams.hpp) are their main users.
//
// Ownership: a builder owns or co-owns everything it will render and never
// borrows. Numbers, characters and short byte runs are stored inline (no
// allocation); longer runs are copied when the builder is made; byte strings
// are kept by a share of their storage and copied only when rendered. So the
// arguments of every primitive need to live only for the call, and a builder
// stays valid whatever happens to what it was made from. Copies share what
// they own.
//
// Threads: builders are immutable values and may be shared and rendered from
// several threads at once (a step given to fromStep must then allow that). A
// BuilderBuffer is plain data for one thread.
//
// Views and when they stop being valid:
// - The range [begin, end) a step is given is its caller's free room, valid
//   only while the step runs: a step must not keep it. BuildSignal::_next
//   points into that range.
// - An inserted byte string (BuildSignal::_bytes) is the ByteString the
//   builder was made with, shared, and stays valid while it is held.
// - BuilderBuffer::pending() co-owns the buffer's storage, so the memory
//   lives while the chunk is held; whether its bytes stay as they are
//   depends on the strategy. A buffer from freshBufferStrategy is never
//   written again after its bytes have been passed on; reuseBufferStrategy
//   hands the same memory out again on the next call of _nextBuffer (when
//   it is large enough), so such a chunk must be consumed or copied before
//   then (for a builder stream: before the sink's write returns).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Builder/detail/DecimalText.hpp>
#include <pellam/Builder/detail/Pieces.hpp>
#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/ChunkSize.hpp>
#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/WriteWindow.hpp>

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Pellam {

class Builder;
struct BuildSignal;

namespace detail {
struct BuildCursor;
struct SmallBuilders;
}  // namespace detail

// A step is given the free range [begin, end) and writes from begin.
using BuildStep = Internal::Function<BuildSignal(char* begin, char* end)>;

// A deferred producer of bytes (see above); copies share what they own.
class Builder {
 public:
  // The empty builder: renders nothing.
  Builder() noexcept = default;
  // Copies share what the builder owns.
  Builder(const Builder&) = default;
  // As the copy constructor, into a builder that already exists.
  Builder& operator=(const Builder&) = default;
  // Moves copy the inline pieces in use word by word (see detail::copyPiece).
  Builder(Builder&& other) noexcept;
  // As the move constructor, into a builder that already exists.
  Builder& operator=(Builder&& other) noexcept;
  ~Builder() = default;

  // The bytes of `bytes`, copied now.
  static Builder string(std::string_view bytes);
  // One byte, stored inline.
  static Builder character(char c) noexcept;
  static Builder byte(std::uint8_t b) noexcept;
  // A byte string: copied into the buffer when it is at most
  // kCopyThreshold bytes, otherwise passed on whole as a chunk of its own.
  static Builder byteString(const ByteString& bytes);
  static Builder copyByteString(const ByteString& bytes);    // always copied
  static Builder insertByteString(const ByteString& bytes);  // always its own chunk

  // Integers through std::to_chars: decimal, or hexadecimal in lower case
  // without prefix (negative values get a leading '-').
  template <std::integral I>
  static Builder decimal(I value) noexcept;
  template <std::integral I>
  static Builder hex(I value) noexcept;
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
  Builder& operator+=(const Builder& other);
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
  friend struct detail::SmallBuilders;

  // Single-piece builders, made as whole words (see detail::makePiece).
  static Builder inlineBytes(const char* data, std::size_t n) noexcept;
  static Builder oneByte(unsigned char c) noexcept;
  template <std::integral I>
  static Builder integer(I value, std::uint8_t base) noexcept;
  static Builder single(const detail::Piece& p) noexcept;
  static Builder owning(detail::Piece piece, std::shared_ptr<const void> owner);

  std::size_t pieceCount() const noexcept { return list_ ? list_->_pieces.size() : count_; }
  const detail::Piece* pieces() const noexcept { return list_ ? list_->_pieces.data() : inline_; }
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
  // Which report it is.
  enum class Kind : std::uint8_t {
    Done,              // finished; _next is after the last byte written
    BufferFull,        // needs a buffer with at least _minSize free bytes
    InsertByteString,  // pass the bytes so far on, then _bytes as a chunk
  };
  Kind _kind = Kind::Done;    // which report it is
  char* _next = nullptr;      // after the last byte the step wrote
  std::int64_t _minSize = 0;  // the free room the next buffer needs (BufferFull)
  ByteString _bytes;          // the chunk to pass on whole (InsertByteString)
  Builder _rest;              // what is still to render (BufferFull, InsertByteString)

  // The three reports, each with the fields it uses.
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
  std::shared_ptr<char[]> _storage;  // the block; _start, _next and _end point into it
  char* _start = nullptr;            // the first byte not yet passed on
  char* _next = nullptr;             // the first free byte
  char* _end = nullptr;              // the end of the block

  // A new, empty buffer of `size` bytes (a size below 1 gives 1 byte);
  // throws std::bad_alloc.
  static BuilderBuffer allocate(std::int64_t size);

  std::int64_t capacity() const noexcept { return _end - _storage.get(); }  // whole block
  std::int64_t freeSize() const noexcept { return _end - _next; }           // room left
  bool hasPending() const noexcept { return _next != _start; }              // bytes not passed on
  // The pending bytes as a view of the storage (zero copy; see the top of
  // this file for how long its bytes stay as they are).
  ByteString pending() const {
    return ByteString(std::shared_ptr<const void>(_storage), _start, _next - _start);
  }
};

// Where buffers come from: the first one, and the one to continue in after
// a builder asked for `minSize` free bytes (the current buffer is given with
// _next up to date; its pending bytes have been passed on).
struct BufferAllocStrategy {
  // The first buffer; then the next one, given the room asked for and the current buffer.
  Internal::Function<BuilderBuffer()> _firstBuffer;
  Internal::Function<BuilderBuffer(std::int64_t minSize, const BuilderBuffer& current)> _nextBuffer;
};

// The buffer size builderStream uses.
inline constexpr std::int64_t defaultBufferSize = standardChunkSize;

// Every chunk passed on stays valid: every buffer, the first included, is
// newly allocated, of at least `size` bytes and at least the room asked for,
// and a buffer is never written again once its bytes have been passed on.
BufferAllocStrategy freshBufferStrategy(std::int64_t size);

// The current buffer is emptied and written again whenever it is large
// enough, so a chunk passed on is valid only until the next one is made.
BufferAllocStrategy reuseBufferStrategy(Internal::Function<BuilderBuffer()> firstBuffer);

namespace detail {

// The free room of a builder stream's buffer, [_next, _end), while the
// stream is ready to take small builders there inline, in the writer's own
// code (both null while it is not). The stream's write keeps the rest of
// its state in step with it (BuilderStreams.cpp).
struct BuildWindow {
  char* _next = nullptr;
  char* _end = nullptr;
};

// The common small builder, rendered without a call per piece.
struct SmallBuilders {
  // The most a small builder can take: two pieces of at most a signed
  // decimal (kDecimalRoom) and a suffix word each, rounded up. With this
  // much room free no piece needs a check of its own.
  static constexpr std::ptrdiff_t kRoom = 64;

  // Renders b at next and advances next, when b has at most two inline
  // pieces of bytes or decimal integers and [next, end) holds kRoom bytes;
  // otherwise returns false having committed nothing (bytes past next may
  // have been scribbled on).
  static bool render(const Builder& b, char*& next, char* end) noexcept;

  // A number's suffix, stored as one word (the room past it is scratch).
  static char* putSuffix(const Piece& number, char* p) noexcept;
};

}  // namespace detail

// Builder streams take small builders through their window.
template <>
struct detail::WriteWindowOf<Builder> {
  using Window = BuildWindow;
  [[gnu::always_inline]] static bool put(BuildWindow& w, const Builder& b) noexcept {
    return SmallBuilders::render(b, w._next, w._end);
  }
};

// ---- Implementation details follow -------------------------------------------

inline Builder::Builder(Builder&& other) noexcept
    : count_(other.count_), list_(std::move(other.list_)) {
  if (count_ > 0) detail::copyPiece(inline_[0], other.inline_[0]);
  if (count_ > 1) detail::copyPiece(inline_[1], other.inline_[1]);
  other.count_ = 0;
}

inline Builder& Builder::operator=(Builder&& other) noexcept {
  if (this != &other) {
    count_ = other.count_;
    if (count_ > 0) detail::copyPiece(inline_[0], other.inline_[0]);
    if (count_ > 1) detail::copyPiece(inline_[1], other.inline_[1]);
    list_ = std::move(other.list_);
    other.count_ = 0;
  }
  return *this;
}

inline Builder Builder::character(char c) noexcept {
  return oneByte(static_cast<unsigned char>(c));
}
inline Builder Builder::byte(std::uint8_t b) noexcept { return oneByte(b); }

template <std::integral I>
Builder Builder::decimal(I value) noexcept {
  return integer(value, 10);
}

template <std::integral I>
Builder Builder::hex(I value) noexcept {
  return integer(value, 16);
}

inline Builder& Builder::operator+=(const Builder& other) {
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

inline Builder Builder::inlineBytes(const char* data, std::size_t n) noexcept {
  unsigned char bytes[detail::kInlineBytes] = {};
  if (n != 0) std::memcpy(bytes, data, n);  // an empty view may have no data pointer
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, bytes, detail::kWordSize);
  std::memcpy(&high, bytes + detail::kWordSize, detail::kWordSize);
  return single(detail::makePiece(
      {detail::PieceKind::InlineBytes, static_cast<std::uint8_t>(n), 0, 0, 0}, low, high));
}

inline Builder Builder::oneByte(unsigned char c) noexcept {
  // Byte 0 of the payload, whatever the byte order.
  std::uint64_t low = 0;
  std::memcpy(&low, &c, 1);
  return single(detail::makePiece({detail::PieceKind::InlineBytes, 1, 0, 0, 0}, low));
}

template <std::integral I>
Builder Builder::integer(I value, std::uint8_t base) noexcept {
  if constexpr (std::is_signed_v<I>) {
    return single(detail::makePiece({detail::PieceKind::Signed, 0, base, 0, 0},
                                    static_cast<std::uint64_t>(static_cast<std::int64_t>(value))));
  } else {
    return single(detail::makePiece({detail::PieceKind::Unsigned, 0, base, 0, 0},
                                    static_cast<std::uint64_t>(value)));
  }
}

inline Builder Builder::single(const detail::Piece& p) noexcept {
  Builder b;
  b.inline_[0] = p;
  b.count_ = 1;
  return b;
}

[[gnu::always_inline]] inline bool detail::SmallBuilders::render(const Builder& b, char*& next,
                                                                 char* end) noexcept {
  if (b.list_ || end - next < kRoom) return false;
  char* p = next;
  for (std::uint32_t i = 0; i < b.count_; ++i) {
    const Piece& piece = b.inline_[i];
    switch (piece._kind) {
      case PieceKind::InlineBytes: {
        // Word by word, as the piece was written (see copyPiece).
        const std::uint64_t low = loadWord(piece._bytes);
        const std::uint64_t high = loadWord(piece._bytes + kWordSize);
        std::memcpy(p, &low, kWordSize);
        std::memcpy(p + kWordSize, &high, kWordSize);
        p += piece._length;
        break;
      }
      case PieceKind::Signed:
        if (piece._format != 10) return false;
        p = putSuffix(piece, writeDecimal(p, piece._signed));
        break;
      case PieceKind::Unsigned:
        if (piece._format != 10) return false;
        p = putSuffix(piece, writeDecimal(p, piece._unsigned));
        break;
      default:
        return false;
    }
  }
  next = p;
  return true;
}

inline char* detail::SmallBuilders::putSuffix(const Piece& number, char* p) noexcept {
  const std::uint64_t suffix = loadWord(suffixOf(number));
  std::memcpy(p, &suffix, kWordSize);
  return p + number._length;
}

}  // namespace Pellam

#pragma GCC visibility pop
