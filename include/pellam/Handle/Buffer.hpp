// Buffers that a device lends to a handle, and the pool they come from.
//
// A Buffer is a window [_l, _r) of valid bytes in storage of _size bytes that
// stays at one address. A read buffer's valid bytes are those filled by the
// device and not yet consumed; a write buffer's are those written to the
// handle and not yet handed to the device.
//
// The storage is reference-counted: a handle hands out the bytes of a read
// buffer as zero-copy ByteString slices, and each slice keeps the storage
// alive. A BufferPool recycles storage once its last holder lets go, so a
// handle streaming a large file reuses the same few blocks instead of asking
// the allocator (and the kernel's page-fault path) for fresh memory per read.
//
// Threads: a Buffer is owned by one handle, which serialises its use. A
// BufferPool is thread-safe: slices may be released on any thread.
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace Pellam {

// Whether a buffer holds bytes read from the device or bytes to write to it.
enum class BufferState { ReadBuffer, WriteBuffer };

// A window [_l, _r) of valid bytes in storage that stays at one address.
struct Buffer {
  std::shared_ptr<char> _storage;                // the bytes, shared with the slices of them
  BufferState _state = BufferState::ReadBuffer;  // read buffer or write buffer
  std::int64_t _size = 0;                        // bytes of storage
  std::int64_t _l = 0;  // first byte not yet consumed (read) or written out (write)
  std::int64_t _r = 0;  // one past the last byte filled

  char* data() const noexcept { return _storage.get(); }       // the start of the storage
  bool isEmpty() const noexcept { return _l == _r; }           // no valid byte
  std::int64_t available() const noexcept { return _r - _l; }  // valid bytes
  std::int64_t room() const noexcept { return _size - _r; }    // free bytes after _r
};

namespace detail {
// Pool blocks start on a page boundary: the kernel copies between the page
// cache and page-aligned user memory several times faster than to memory a
// few bytes off it (a read(2) into a block 16 bytes past a page boundary was
// measured six times slower than into an aligned one).
inline constexpr std::align_val_t kBlockAlignment{4096};
struct AlignedBlockDelete {
  void operator()(char* p) const noexcept { ::operator delete(p, kBlockAlignment); }
};
using AlignedBlock = std::unique_ptr<char, AlignedBlockDelete>;
}  // namespace detail

// Storage blocks of one size, recycled once their last holder lets go.
class BufferPool {
 public:
  // Blocks of `blockSize` bytes; at most `keep` idle blocks are kept for reuse.
  explicit BufferPool(std::int64_t blockSize, std::size_t keep = 4);

  // The size of every block, in bytes.
  std::int64_t blockSize() const noexcept { return blockSize_; }

  // A block that returns to the pool when its last holder releases it; a
  // fresh block is allocated (std::bad_alloc) when none is idle.
  std::shared_ptr<char> acquire();

  // An empty buffer over a fresh (or recycled) block.
  Buffer newBuffer(BufferState state) { return Buffer{acquire(), state, blockSize_, 0, 0}; }

 private:
  struct Shelf {
    std::mutex mutex;
    std::vector<detail::AlignedBlock> idle;
    std::size_t keep = 0;
  };
  std::shared_ptr<Shelf> shelf_;
  std::int64_t blockSize_;
};

}  // namespace Pellam

#pragma GCC visibility pop
