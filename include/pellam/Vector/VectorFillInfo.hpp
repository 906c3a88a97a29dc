// VectorFillInfo: the growable fill buffer behind every collecting operation
// of the Vector module.
//
// A fill is a mutable array and two counters shared by every record of the
// fill: `_idx`, the number of elements appended (also the next free slot),
// and `_sz`, the capacity of `_vec`. A record never changes; when the array
// has to grow, vfAppend returns a new record with the grown array and the
// same counters, and the caller continues with that one.
// Invariant: 0 <= *_idx <= *_sz == _vec.length(), and the slots below *_idx
// hold the appended elements in order.
//
// vfFinish hands out a slice of the fill's storage without copying, so a fill
// must not be appended to after it has been finished.
//
// Threads: a fill is for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Vector/Vector.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace Pellam::VectorStreams {

// The initial capacity of the collecting operations without an explicit size.
inline constexpr std::int64_t dEFAULT_BUFSIZ = 64;

// One record of a fill (see above).
template <VectorElement T>
struct VectorFillInfo {
  MVector<T> _vec;                     // the array filled
  std::shared_ptr<std::int64_t> _idx;  // elements appended, the next free slot
  std::shared_ptr<std::int64_t> _sz;   // the capacity of _vec
};

namespace detail {

// Doubling cannot start from an empty array.
inline void checkInitialSize(const char* operation, std::int64_t n) {
  if (n < 1)
    throw std::invalid_argument(std::string(operation) + ": bad size: " + std::to_string(n));
}

struct FillCounters {
  std::int64_t idx;
  std::int64_t sz;
};

}  // namespace detail

// A new fill of capacity n >= 1 holding nothing.
template <VectorElement T>
VectorFillInfo<T> vfNew(std::int64_t n) {
  detail::checkInitialSize("vfNew", n);
  // Both counters live in one allocation.
  auto counters = std::make_shared<detail::FillCounters>(detail::FillCounters{0, n});
  std::int64_t* szCell = &counters->sz;
  std::shared_ptr<std::int64_t> idx(counters, &counters->idx);
  std::shared_ptr<std::int64_t> sz(std::move(counters), szCell);
  return VectorFillInfo<T>{MVector<T>::create(n), std::move(idx), std::move(sz)};
}

// Appends x, doubling the capacity when the array is full; continue with the
// returned record. Strong guarantee: if growing or storing x throws, the
// counters are untouched and `r` remains the fill's valid record (storing the
// doubled capacity before the element is in place would leave the counters
// describing an array the record does not hold).
template <VectorElement T>
VectorFillInfo<T> vfAppend(VectorFillInfo<T> r, T x) {
  std::int64_t idx = *r._idx;
  std::int64_t sz = *r._sz;
  if (idx < sz) {
    r._vec[idx] = std::move(x);
    *r._idx = idx + 1;
    return r;
  }
  // The grow, done so that a throw leaves the old array intact: x goes into
  // the new storage first, and the old elements are moved only when that
  // cannot throw (copied otherwise, as std::vector does).
  if (sz > INT64_MAX / 2)
    throw std::length_error("vfAppend: capacity " + std::to_string(sz) + " cannot double");
  MVector<T> grown = MVector<T>::create(2 * sz);
  grown[idx] = std::move(x);
  if constexpr (std::is_nothrow_move_assignable_v<T> || !std::is_copy_assignable_v<T>) {
    for (std::int64_t i = 0; i < r._vec.length(); ++i) grown[i] = std::move(r._vec[i]);
  } else {
    for (std::int64_t i = 0; i < r._vec.length(); ++i) grown[i] = r._vec[i];
  }
  *r._sz = 2 * sz;
  *r._idx = idx + 1;
  return VectorFillInfo<T>{std::move(grown), std::move(r._idx), std::move(r._sz)};
}

// The appended elements, as a slice of the fill's storage (no copy; the
// spare capacity is not released).
template <VectorElement T>
MVector<T> vfFinish(const VectorFillInfo<T>& r) {
  return r._vec.slice(0, *r._idx);
}

}  // namespace Pellam::VectorStreams

#pragma GCC visibility pop
