// The array facility: Vector<T>, an immutable array over shared storage, and
// MVector<T>, its mutable counterpart.
//
// Both are handles: a copy shares the storage, and the storage lives as long
// as any Vector or MVector viewing it (the reference count is atomic).
// MVector::slice and MVector::freeze copy nothing: the result views the same
// storage, so a frozen vector must not be written through the MVector it came
// from again (nothing enforces this; it is the caller's contract). grow()
// copies the elements into new storage of the larger size; the old MVector is
// then to be treated as used up.
//
// Slots of a new MVector hold default-initialised elements ("not yet
// written"): for trivial types such as int64_t that means no initialisation
// cost and an indeterminate value, so read only what has been written.
// Element types must therefore be default-initialisable and movable.
//
// Threads: an immutable Vector may be read from any number of threads. An
// MVector is for one thread at a time, like a std::vector.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Pellam {

template <class T>
concept VectorElement = std::default_initializable<T> && std::movable<T>;

template <VectorElement T>
class Vector;

namespace detail {

// New storage of n default-initialised slots, owned by the returned pointer.
template <class T>
std::shared_ptr<T[]> newVectorStorage(std::int64_t n) {
  if (n <= 0) return {};
  if (static_cast<std::uint64_t>(n) > PTRDIFF_MAX / sizeof(T)) {
    throw std::length_error("vector: " + std::to_string(n) + " slots do not fit in memory");
  }
  return std::shared_ptr<T[]>(std::make_unique_for_overwrite<T[]>(static_cast<std::size_t>(n)));
}

// Adopts a std::vector's buffer without copying its elements.
template <class T>
std::shared_ptr<T[]> adoptStdVector(std::vector<T>&& xs) {
  if (xs.empty()) return {};
  auto owner = std::make_shared<std::vector<T>>(std::move(xs));
  return std::shared_ptr<T[]>(owner, owner->data());
}

[[noreturn]] inline void vectorRangeError(const char* what, std::int64_t a, std::int64_t b,
                                          std::int64_t length) {
  throw std::out_of_range(std::string(what) + ": " + std::to_string(a) + ", " + std::to_string(b) +
                          " outside a vector of length " + std::to_string(length));
}

}  // namespace detail

// A mutable array of T over shared storage; copies share the storage.
template <VectorElement T>
class MVector {
 public:
  using value_type = T;  // the element type

  MVector() noexcept = default;

  // A new array of n slots (n <= 0 gives an empty one).
  static MVector create(std::int64_t n) {
    return MVector(detail::newVectorStorage<T>(n), 0, n > 0 ? n : 0);
  }
  // Takes over the buffer of xs (no element is copied).
  static MVector fromStdVector(std::vector<T> xs) {
    auto n = static_cast<std::int64_t>(xs.size());
    return MVector(detail::adoptStdVector(std::move(xs)), 0, n);
  }

  // The number of slots (length and size are the same); empty when there is none.
  std::int64_t length() const noexcept { return length_; }
  std::int64_t size() const noexcept { return length_; }
  bool empty() const noexcept { return length_ == 0; }

  // The slot at i, 0 <= i < length(); unchecked, like std::vector.
  // at(i) checks i: std::out_of_range outside 0..length()-1.
  T& operator[](std::int64_t i) const noexcept { return storage_[offset_ + i]; }
  T& at(std::int64_t i) const {
    if (i < 0 || i >= length_) detail::vectorRangeError("MVector::at", i, i, length_);
    return (*this)[i];
  }
  // Stores x in slot i (checked, as at).
  void write(std::int64_t i, T x) const { at(i) = std::move(x); }

  // The slots as a pointer range or a span; valid as long as the storage lives.
  T* data() const noexcept { return storage_.get() + offset_; }
  T* begin() const noexcept { return data(); }
  T* end() const noexcept { return data() + length_; }
  std::span<T> span() const noexcept { return {data(), static_cast<std::size_t>(length_)}; }

  // k more slots after a copy of the current contents, in new storage.
  // The elements are moved out of this array, which is not used again.
  // A negative k throws std::out_of_range; a length beyond what can be
  // counted or allocated throws std::length_error (nothing wraps).
  MVector grow(std::int64_t k) const {
    if (k < 0) detail::vectorRangeError("MVector::grow", k, k, length_);
    if (k > INT64_MAX - length_) {
      throw std::length_error("MVector::grow: " + std::to_string(length_) + " + " +
                              std::to_string(k) + " slots overflow");
    }
    MVector bigger = create(length_ + k);
    for (std::int64_t i = 0; i < length_; ++i) bigger[i] = std::move((*this)[i]);
    return bigger;
  }

  // `n` slots from `start`, viewing the same storage; a range outside the
  // array throws std::out_of_range.
  MVector slice(std::int64_t start, std::int64_t n) const {
    if (start < 0 || n < 0 || start > length_ - n)
      detail::vectorRangeError("MVector::slice", start, n, length_);
    return MVector(storage_, offset_ + start, n);
  }

  // An immutable view of the same storage; this array is not written again.
  Vector<T> freeze() const noexcept;

  // A copy of the slots.
  std::vector<T> toStdVector() const { return std::vector<T>(begin(), end()); }

 private:
  template <VectorElement>
  friend class Vector;

  MVector(std::shared_ptr<T[]> storage, std::int64_t offset, std::int64_t length) noexcept
      : storage_(std::move(storage)), offset_(offset), length_(length) {}

  std::shared_ptr<T[]> storage_;
  std::int64_t offset_ = 0;
  std::int64_t length_ = 0;
};

// An immutable array of T over shared storage; copies share the storage.
template <VectorElement T>
class Vector {
 public:
  using value_type = T;  // the element type

  Vector() noexcept = default;
  // Takes over the buffer of xs (no element is copied).
  explicit Vector(std::vector<T> xs) : Vector(MVector<T>::fromStdVector(std::move(xs)).freeze()) {}
  // The elements of the list, copied.
  Vector(std::initializer_list<T> xs) : Vector(std::vector<T>(xs)) {}

  // The number of elements (length and size are the same); empty when there is none.
  std::int64_t length() const noexcept { return length_; }
  std::int64_t size() const noexcept { return length_; }
  bool empty() const noexcept { return length_ == 0; }

  // The element at i, 0 <= i < length(); unchecked, like std::vector.
  // at(i) checks i: std::out_of_range outside 0..length()-1.
  const T& operator[](std::int64_t i) const noexcept { return storage_[offset_ + i]; }
  const T& at(std::int64_t i) const {
    if (i < 0 || i >= length_) detail::vectorRangeError("Vector::at", i, i, length_);
    return (*this)[i];
  }

  // The elements as a pointer range; valid as long as the storage lives.
  const T* data() const noexcept { return storage_.get() + offset_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + length_; }
  // Valid as long as this Vector (or another sharing its storage) lives.
  std::span<const T> span() const noexcept { return {data(), static_cast<std::size_t>(length_)}; }

  // `n` elements from `start`, sharing the storage; a range outside the
  // vector throws std::out_of_range.
  Vector slice(std::int64_t start, std::int64_t n) const {
    if (start < 0 || n < 0 || start > length_ - n)
      detail::vectorRangeError("Vector::slice", start, n, length_);
    return Vector(storage_, offset_ + start, n);
  }

  // A copy of the elements.
  std::vector<T> toStdVector() const { return std::vector<T>(begin(), end()); }  // a copy

  // Element-wise equality of the contents (storage and offsets play no part).
  friend bool operator==(const Vector& a, const Vector& b) {
    if (a.size() != b.size()) return false;
    for (std::int64_t i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  template <VectorElement>
  friend class MVector;

  Vector(std::shared_ptr<T[]> storage, std::int64_t offset, std::int64_t length) noexcept
      : storage_(std::move(storage)), offset_(offset), length_(length) {}

  // Elements are never written through a Vector; the storage is shared with
  // the MVector it was frozen from.
  std::shared_ptr<T[]> storage_;
  std::int64_t offset_ = 0;
  std::int64_t length_ = 0;
};

template <VectorElement T>
Vector<T> MVector<T>::freeze() const noexcept {
  return Vector<T>(storage_, offset_, length_);
}

}  // namespace Pellam

#pragma GCC visibility pop
