// ByteString: an immutable byte sequence over shared, reference-counted
// storage, seen through an offset and a length. Slicing (take, drop,
// splitAt) copies nothing; the slice keeps the whole storage alive, so call
// copy() to detach a small piece from a large buffer. Values may cross
// threads freely: the thread that made the storage counts its references
// without atomic instructions and every other thread counts atomically
// (detail/Storage.hpp). data() stays valid as long as any ByteString sharing
// the storage is alive.
//
// LazyByteString: a sequence of non-empty ByteString chunks, produced on
// demand (the next chunk only when the previous one has been taken) and
// remembered once produced, so it can be traversed again. Copies share the
// chunk list; each chunk is produced once, under a lock of its own, so
// several threads may traverse one list.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/ByteString/detail/Storage.hpp>
#include <pellam/Internal/StreamActions.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Pellam {

// Storage of a fixed number of bytes, for its maker to fill and then share
// with the ByteString values made from it (ByteString::allocate). Copies
// share the storage; it is freed with the last copy and the last value.
class ByteStorage {
 public:
  // No storage.
  ByteStorage() noexcept = default;
  // Copies share the storage.
  ByteStorage(const ByteStorage& other) noexcept : block_(other.block_), data_(other.data_) {
    if (block_) block_->acquire();
  }
  // Takes the storage of other, which holds none afterwards.
  ByteStorage(ByteStorage&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), data_(std::exchange(other.data_, nullptr)) {}
  // Shares other's storage, dropping this value's share of its own.
  ByteStorage& operator=(ByteStorage other) noexcept {
    std::swap(block_, other.block_);
    std::swap(data_, other.data_);
    return *this;
  }
  ~ByteStorage() {
    if (block_) block_->release();
  }

  // The first byte; null without storage.
  char* get() const noexcept { return data_; }
  // Whether there is storage.
  explicit operator bool() const noexcept { return block_ != nullptr; }
  // Drops this value's share: no storage afterwards.
  void reset() noexcept { ByteStorage().swap(*this); }
  // Exchanges the storage of the two values.
  void swap(ByteStorage& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(data_, other.data_);
  }

 private:
  friend class ByteString;
  ByteStorage(detail::StorageBlock* block, char* data) noexcept : block_(block), data_(data) {}
  detail::StorageBlock* block_ = nullptr;
  char* data_ = nullptr;
};

// An immutable run of bytes over shared storage (see above).
class ByteString {
 public:
  // The empty value.
  ByteString() noexcept = default;
  // Copies share the storage; no byte is copied.
  ByteString(const ByteString& other) noexcept
      : block_(other.block_), data_(other.data_), size_(other.size_) {
    if (block_) block_->acquire();
  }
  // As the copy constructor, into a value that already exists.
  ByteString& operator=(const ByteString& other) noexcept {
    if (this == &other) return *this;
    if (other.block_) other.block_->acquire();
    if (block_) block_->release();
    block_ = other.block_;
    data_ = other.data_;
    size_ = other.size_;
    return *this;
  }
  // A moved-from value is empty, never a view without an owner.
  ByteString(ByteString&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  // As the move constructor, into a value that already exists.
  ByteString& operator=(ByteString&& other) noexcept {
    if (this != &other) {
      if (block_) block_->release();
      block_ = std::exchange(other.block_, nullptr);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~ByteString() {
    if (block_) block_->release();
  }

  // Copies the bytes of the text (one byte per char).
  ByteString(std::string_view bytes);  // NOLINT(google-explicit-constructor)
  ByteString(const char* bytes) : ByteString(std::string_view(bytes)) {}         // NOLINT
  ByteString(const std::string& bytes) : ByteString(std::string_view(bytes)) {}  // NOLINT

  // A view of `size` bytes at `data`, kept alive by `owner` (zero copy; the
  // owner is held by a small block of the library's own, so this allocates
  // once; throws std::bad_alloc). A null owner makes a view that keeps
  // nothing alive.
  ByteString(std::shared_ptr<const void> owner, const char* data, std::int64_t size);
  // A view of `size` bytes at `data` inside `storage` (zero copy, no allocation).
  ByteString(ByteStorage storage, const char* data, std::int64_t size) noexcept
      : block_(std::exchange(storage.block_, nullptr)), data_(data), size_(size) {}

  // Fresh storage of n bytes, filled by fill(char* begin, n).
  template <class Fill>
  static ByteString create(std::int64_t n, Fill&& fill) {
    if (n <= 0) return ByteString();
    ByteStorage storage = allocate(n);
    char* p = storage.get();
    std::forward<Fill>(fill)(p, n);
    return ByteString(std::move(storage), p, n);
  }
  // Fresh storage of `n` bytes for the caller to fill before it is shared
  // (one allocation, bytes and count together; throws std::bad_alloc).
  static ByteStorage allocate(std::int64_t n);

  // Latin-1: one byte per character code 0..255; fromLatin1 throws
  // std::invalid_argument for a character above U+00FF.
  static ByteString fromLatin1(std::u32string_view text);
  std::u32string toLatin1() const;

  // The number of bytes (size and length are the same); empty when there is none.
  std::int64_t size() const noexcept { return size_; }
  std::int64_t length() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The bytes in place, valid as long as a value sharing the storage lives.
  const char* data() const noexcept { return data_; }
  const char* begin() const noexcept { return data_; }
  const char* end() const noexcept { return data_ + size_; }
  // The byte at i, 0 <= i < size(); unchecked.
  std::uint8_t operator[](std::int64_t i) const noexcept {
    return static_cast<std::uint8_t>(data_[i]);
  }
  // The bytes in place: valid as long as a value sharing the storage lives.
  std::string_view view() const noexcept { return {data_, static_cast<std::size_t>(size_)}; }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(data_), static_cast<std::size_t>(size_)};
  }
  std::string toString() const { return std::string(view()); }  // a copy
  explicit operator std::string_view() const noexcept { return view(); }

  // Slices sharing the storage. k <= 0 gives (empty, whole); k >= size()
  // gives (whole, empty). The rvalue forms hand the reference over instead
  // of taking a new one (an atomic increment and decrement saved).
  // Inline: they sit on the per-line and per-match paths.
  ByteString take(std::int64_t k) const& noexcept {
    if (k <= 0) return ByteString();
    if (k >= size_) return *this;
    return ByteString(sliceBlock(), data_, k);
  }
  ByteString take(std::int64_t k) && noexcept {
    // The source is left empty whatever k is, as after any move.
    ByteString out = std::move(*this);
    if (k <= 0) return ByteString();
    if (k < out.size_) out.size_ = k;
    return out;
  }
  ByteString drop(std::int64_t k) const& noexcept {
    if (k <= 0) return *this;
    if (k >= size_) return ByteString();
    return ByteString(sliceBlock(), data_ + k, size_ - k);
  }
  ByteString drop(std::int64_t k) && noexcept {
    ByteString out = std::move(*this);
    if (k >= out.size_) return ByteString();
    if (k > 0) {
      out.data_ += k;
      out.size_ -= k;
    }
    return out;
  }
  // Drops the first k bytes of this value in place, 0 <= k <= size()
  // (unchecked), keeping its reference: for a reader that cuts a chunk
  // where it lies, one line at a time.
  void removePrefix(std::int64_t k) noexcept {
    data_ += k;
    size_ -= k;
  }
  std::pair<ByteString, ByteString> splitAt(std::int64_t k) const noexcept {
    return {take(k), drop(k)};
  }
  // Bytes [from, from + n), clamped to the value.
  ByteString slice(std::int64_t from, std::int64_t n) const noexcept { return drop(from).take(n); }

  // The same bytes in storage of exactly this size, not tied to a larger buffer.
  ByteString copy() const;

  // Both in fresh storage; an empty side returns the other without copying.
  static ByteString append(const ByteString& a, const ByteString& b);
  static ByteString concat(std::span<const ByteString> pieces);
  static ByteString concat(std::initializer_list<ByteString> pieces) {
    return concat(std::span<const ByteString>(pieces.begin(), pieces.size()));
  }

  // True when both see the same bytes of the same storage (equal without reading).
  bool sameSlice(const ByteString& other) const noexcept {
    return data_ == other.data_ && size_ == other.size_;
  }

  // Equal when the bytes are (the storage plays no part).
  friend bool operator==(const ByteString& a, const ByteString& b) noexcept {
    if (a.size_ != b.size_) return false;
    return a.data_ == b.data_ || a.size_ == 0 ||
           std::memcmp(a.data_, b.data_, static_cast<std::size_t>(a.size_)) == 0;
  }
  // Byte-wise (unsigned) lexicographic order.
  friend std::strong_ordering operator<=>(const ByteString& a, const ByteString& b) noexcept {
    if (a.sameSlice(b)) return std::strong_ordering::equal;
    return a.view() <=> b.view();
  }

 private:
  // A new reference to `block`'s storage.
  ByteString(detail::StorageBlock* block, const char* data, std::int64_t size) noexcept
      : block_(block), data_(data), size_(size) {
    if (block_) block_->acquire();
  }

  // block_ read on its own. A reader that cuts a chunk where it lies
  // (removePrefix) has just stored data_ and size_; left alone, the compiler
  // loads block_ and data_ together, and a load that spans a store still in
  // flight waits until it reaches the cache, once per line.
  detail::StorageBlock* sliceBlock() const noexcept {
    detail::StorageBlock* b = block_;
#if defined(__GNUC__)
    asm("" : "+r"(b));
#endif
    return b;
  }

  detail::StorageBlock* block_ = nullptr;
  const char* data_ = nullptr;
  std::int64_t size_ = 0;
};

// Writes the bytes as they are.
std::ostream& operator<<(std::ostream& os, const ByteString& s);

// A sequence of non-empty chunks produced on demand, each at most once (see above).
class LazyByteString {
 public:
  // Any callable of that shape converts to it.
  using Producer = detail::ReadAction<ByteString>;

  LazyByteString() = default;
  // The non-empty chunks of `chunks`, in order (empty ones are dropped).
  explicit LazyByteString(std::vector<ByteString> chunks);
  // Chunks produced by `next` on demand, until it gives std::nullopt; empty
  // chunks it gives are skipped.
  static LazyByteString fromProducer(Producer next);

  // The chunks in order; each is produced only when the iterator reaches it.
  class Iterator;
  Iterator begin() const;
  Iterator end() const;

  std::vector<ByteString> toChunks() const;  // forces every chunk
  ByteString toStrict() const;               // every chunk joined (one chunk: shared)
  std::int64_t size() const;                 // forces every chunk

 private:
  struct Node;
  struct Cell;
  explicit LazyByteString(std::shared_ptr<Cell> head) : head_(std::move(head)) {}
  std::shared_ptr<Cell> head_;
};

// One produced chunk and the cell of the rest of the list.
struct LazyByteString::Node {
  ByteString chunk;            // never empty
  std::shared_ptr<Cell> rest;  // produces the rest when it is reached
};

// Walks the chunks, producing each when it is reached.
class LazyByteString::Iterator {
 public:
  // An input iterator over the chunks.
  using iterator_category = std::input_iterator_tag;
  using value_type = ByteString;
  using difference_type = std::ptrdiff_t;
  using pointer = const ByteString*;
  using reference = const ByteString&;

  // The end; or the first chunk of cell (produced now).
  Iterator() = default;
  explicit Iterator(std::shared_ptr<Cell> cell);
  // The chunk here, valid while the list or an iterator holds it.
  const ByteString& operator*() const { return node_->chunk; }
  const ByteString* operator->() const { return &node_->chunk; }
  // To the next chunk, producing it.
  Iterator& operator++();
  void operator++(int) { ++*this; }
  // Equal at the same chunk, or both at the end.
  friend bool operator==(const Iterator& a, const Iterator& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<Node> node_;
};

}  // namespace Pellam

template <>
struct std::hash<Pellam::ByteString> {
  std::size_t operator()(const Pellam::ByteString& s) const noexcept {
    return std::hash<std::string_view>()(s.view());
  }
};

#pragma GCC visibility pop

// The lending of byte streams goes with the type (see ChunkLender.hpp).
#include <pellam/ByteString/ChunkLender.hpp>
