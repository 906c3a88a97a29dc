// NeverDestroyed<T>: a function-local singleton whose destructor never runs.
//
// The process-wide objects (the standard handles and their streams, the
// orphan reaper) are used from static destructors, atexit handlers and
// detached threads until the process ends, so they must outlive every
// static object. A NeverDestroyed holds its T in place (no heap block for a
// leak checker to report) and simply never destroys it:
//
//   Handle Handle::standardError() {
//     static const detail::NeverDestroyed<Handle> h(makeStandardError());
//     return *h;
//   }
//
// Construction is as thread-safe as any function-local static; after that
// the T is as thread-safe as T itself.
#pragma once

#include <new>
#include <utility>

namespace Pellam::detail {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  ~NeverDestroyed() = default;  // on purpose: the T is never destroyed
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() noexcept { return get(); }
  const T& operator*() const noexcept { return get(); }
  T* operator->() noexcept { return &get(); }
  const T* operator->() const noexcept { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace Pellam::detail
