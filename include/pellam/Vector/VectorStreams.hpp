// Streams over arrays: reading a Vector as a stream, writing one to a stream,
// collecting a stream into an array, and cutting a stream into arrays of a
// fixed length.
//
// The collected arrays are slices of a fill buffer that doubles from its
// initial size (dEFAULT_BUFSIZ unless a `Sized` form names one), frozen
// without a copy; the spare capacity stays allocated as long as the result
// lives. chunkVector gives every chunk storage of its own.
//
// Threads: the streams made here are for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Primitives.hpp>
#include <pellam/Vector/Vector.hpp>
#include <pellam/Vector/VectorFillInfo.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Pellam::VectorStreams {

// The elements of v in order, then end of stream.
template <VectorElement T>
InputStream<T> fromVector(Vector<T> v) {
  return Internal::makeInputStream<T>(
      [v = std::move(v), next = std::int64_t{0}]() mutable -> std::optional<T> {
        if (next == v.length()) {
          v = Vector<T>();  // used up: let the storage go
          next = 0;
          return std::nullopt;
        }
        return std::optional<T>(v[next++]);
      });
}

// Writes each element as a present value; never writes end of stream.
template <VectorElement T>
void writeVector(const Vector<T>& v, const OutputStream<T>& out) {
  for (const T& x : v) out._write(x);
}

// Every element of `in` up to its end, collected into a fill of initial
// capacity n >= 1 (std::invalid_argument otherwise, before anything is read).
// If a read throws, the elements read so far go back into `in`, in order.
template <VectorElement T>
MVector<T> toMutableVectorSized(std::int64_t n, const InputStream<T>& in) {
  detail::checkInitialSize("toMutableVectorSized", n);
  // The fill of vfNew/vfAppend/vfFinish, with its two counters in locals:
  // nobody else can see this fill, and passing the record through vfAppend
  // for every element costs a quarter of the loop's time.
  MVector<T> vec = MVector<T>::create(n);
  std::int64_t idx = 0;
  std::int64_t sz = n;
  std::optional<T> x;
  try {
    while ((x = in._read())) {
      if (idx == sz) {
        vec = vec.grow(sz);  // capacities n, 2n, 4n, ...
        sz *= 2;
      }
      // The count moves only once the element is in place: a store that
      // throws leaves the element in x, to be pushed back below.
      vec[idx] = std::move(*x);
      ++idx;
      x.reset();
    }
  } catch (...) {
    // Nothing read is lost: the elements go back into the stream, in order,
    // so that reading again after the failure starts from the first.
    if (x) in._unRead(std::move(*x));
    while (idx > 0) in._unRead(std::move(vec[--idx]));
    throw;
  }
  return vec.slice(0, idx);
}

// The same from dEFAULT_BUFSIZ slots.
template <VectorElement T>
MVector<T> toMutableVector(const InputStream<T>& in) {
  return toMutableVectorSized(dEFAULT_BUFSIZ, in);
}

// Every element of `in` up to its end, as an immutable array (the fill
// frozen, no copy); n < 1 throws std::invalid_argument before any read. If a
// read throws, the elements read so far are pushed back into `in` first, so
// that a second call after the failure gets them all.
template <VectorElement T>
Vector<T> toVectorSized(std::int64_t n, const InputStream<T>& in) {
  detail::checkInitialSize("toVectorSized", n);
  return toMutableVectorSized(n, in).freeze();
}

// The same from dEFAULT_BUFSIZ slots.
template <VectorElement T>
Vector<T> toVector(const InputStream<T>& in) {
  return toVectorSized(dEFAULT_BUFSIZ, in);
}

// Arrays of exactly n elements read from `in`, the last one possibly shorter
// but never empty. A full array is handed out as soon as its n-th element has
// been read, before the next element is asked for. If `in` throws, the
// elements of the unfinished array are kept and the next read goes on
// filling it. n < 1 throws std::invalid_argument at the call.
template <VectorElement T>
InputStream<Vector<T>> chunkVector(std::int64_t n, InputStream<T> in) {
  if (n <= 0) throw std::invalid_argument("chunkVector: bad size: " + std::to_string(n));
  struct Chunker {
    std::int64_t size;
    InputStream<T> in;
    VectorFillInfo<T> fill;
    bool sourceEnded = false;

    std::optional<Vector<T>> operator()() {
      if (sourceEnded) return std::nullopt;
      while (*fill._idx < size) {
        std::optional<T> x = in._read();
        if (!x) {
          sourceEnded = true;
          if (*fill._idx == 0) return std::nullopt;
          return vfFinish(fill).freeze();
        }
        fill = vfAppend(std::move(fill), std::move(*x));
      }
      // The fresh fill is made before the full one is handed out, so that a
      // failed allocation leaves the full one in place for the next read.
      VectorFillInfo<T> full = std::exchange(fill, vfNew<T>(size));
      return vfFinish(full).freeze();
    }
  };
  return Internal::makeInputStream<Vector<T>>(Chunker{n, std::move(in), vfNew<T>(n)});
}

}  // namespace Pellam::VectorStreams

#pragma GCC visibility pop
