// Memory for libbz2 streams that start and end block after block on the
// same worker thread: the few large arrays a stream allocates are kept by
// the thread when the stream ends and handed to its next stream, instead
// of going back to the system and being faulted in afresh (several MB a
// block). Each thread keeps at most a handful; they are freed with it.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

namespace Pellam::Compression::detail {

class Bzip2ThreadMemory {
 public:
  ~Bzip2ThreadMemory() {
    for (auto& [size, p] : kept_) std::free(p);
  }

  // For bz_stream's bzalloc / bzfree, with the stream's opaque left null.
  static void* allocate(void*, int items, int size) {
    const std::size_t n = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
    auto& kept = local().kept_;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i].first == n) {
        void* p = kept[i].second;
        kept[i] = kept.back();
        kept.pop_back();
        return static_cast<char*>(p) + sizeof(std::max_align_t);
      }
    }
    // Room for the size at the front, so that free knows it.
    auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
    if (!p) return nullptr;
    *p = n;
    return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
  }

  static void release(void*, void* q) {
    if (!q) return;
    void* p = static_cast<char*>(q) - sizeof(std::max_align_t);
    const std::size_t n = *static_cast<std::size_t*>(p);
    auto& kept = local().kept_;
    if (n < (std::size_t{64} << 10) || kept.size() >= kMaxKept) {
      std::free(p);
      return;
    }
    kept.emplace_back(n, p);
  }

  static void use(bz_stream& s) {
    s.bzalloc = &allocate;
    s.bzfree = &release;
    s.opaque = nullptr;
  }

 private:
  static constexpr std::size_t kMaxKept = 6;
  static Bzip2ThreadMemory& local() {
    thread_local Bzip2ThreadMemory memory;
    return memory;
  }
  std::vector<std::pair<std::size_t, void*>> kept_;  // (size, the block from malloc)
};

}  // namespace Pellam::Compression::detail
