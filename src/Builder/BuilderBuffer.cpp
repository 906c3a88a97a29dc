// Buffers and the two strategies that hand them out.
#include <pellam/Builder/Builder.hpp>

#include <algorithm>

namespace Pellam {

BuilderBuffer BuilderBuffer::allocate(std::int64_t size) {
  size = std::max<std::int64_t>(size, 1);
  BuilderBuffer b;
  b._storage = std::shared_ptr<char[]>(new char[static_cast<std::size_t>(size)]);
  b._start = b._next = b._storage.get();
  b._end = b._start + size;
  return b;
}

BufferAllocStrategy freshBufferStrategy(std::int64_t size) {
  size = std::max<std::int64_t>(size, 1);
  // Every buffer is new, the first included: a chunk passed on is never
  // followed by bytes written into the rest of its block, so the next chunk
  // can be a whole buffer again (a flush costs one allocation, not an extra
  // short chunk).
  auto fresh = [size](std::int64_t minSize) {
    return BuilderBuffer::allocate(std::max(size, minSize));
  };
  return BufferAllocStrategy{
      [fresh] { return fresh(1); },
      [fresh](std::int64_t minSize, const BuilderBuffer&) { return fresh(minSize); }};
}

BufferAllocStrategy reuseBufferStrategy(Internal::Function<BuilderBuffer()> firstBuffer) {
  return BufferAllocStrategy{
      std::move(firstBuffer), [](std::int64_t minSize, const BuilderBuffer& current) {
        if (current._storage && current.capacity() >= minSize) {
          BuilderBuffer again = current;
          again._start = again._next = again._storage.get();
          return again;
        }
        return BuilderBuffer::allocate(std::max(minSize, current.capacity()));
      }};
}

}  // namespace Pellam
