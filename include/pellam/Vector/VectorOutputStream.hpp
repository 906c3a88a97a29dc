// Collecting sinks: an output stream that appends what is written to a fill
// buffer, and a take-out action that returns what was written since the
// previous take-out and starts a fresh fill. outputToVector runs a function
// on such a sink and returns what it wrote.
//
// Ownership: the sink and the take-out action share the fill; it lives as
// long as either does. A taken-out array shares no storage with later fills.
//
// Threads: one mutex guards the fill. A write and a take-out each hold it for
// their whole work, so a take-out in one thread and writes in another (one
// writer at a time, as for any stream) interleave at whole elements: each
// element is either in the array taken out or in the next one. If an append
// or a take-out throws, the fill is left as it was before that call.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Vector/Vector.hpp>
#include <pellam/Vector/VectorFillInfo.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace Pellam::VectorStreams {

namespace detail {

template <VectorElement T>
struct GuardedFill {
  explicit GuardedFill(std::int64_t n) : size(n), fill(vfNew<T>(n)) {}

  void append(T x) {
    std::lock_guard lock(mutex);
    fill = vfAppend(fill, std::move(x));  // a copy: on a throw `fill` stays
  }
  MVector<T> takeOut() {
    std::lock_guard lock(mutex);
    VectorFillInfo<T> fresh = vfNew<T>(size);
    MVector<T> taken = vfFinish(fill);
    fill = std::move(fresh);
    return taken;
  }

  const std::int64_t size;
  std::mutex mutex;
  VectorFillInfo<T> fill;  // guarded by mutex
};

template <VectorElement T>
OutputStream<T> fillingStream(std::shared_ptr<GuardedFill<T>> guarded) {
  return Internal::makeOutputStream<T>([guarded = std::move(guarded)](std::optional<T> v) {
    if (v) guarded->append(std::move(*v));
  });
}

}  // namespace detail

// A collecting sink and its take-out action, the fill starting at n >= 1
// slots (std::invalid_argument otherwise). Each take-out gives what came
// since the last; end of stream closes the sink (later writes are dropped)
// and leaves what was collected for the take-out.
template <VectorElement T>
std::pair<OutputStream<T>, Internal::Function<MVector<T>()>> mutableVectorOutputStreamSized(
    std::int64_t n) {
  detail::checkInitialSize("mutableVectorOutputStreamSized", n);
  auto guarded = std::make_shared<detail::GuardedFill<T>>(n);
  Internal::Function<MVector<T>()> takeOut = [guarded] { return guarded->takeOut(); };
  return {detail::fillingStream(std::move(guarded)), std::move(takeOut)};
}

// The same from dEFAULT_BUFSIZ slots.
template <VectorElement T>
std::pair<OutputStream<T>, Internal::Function<MVector<T>()>> mutableVectorOutputStream() {
  return mutableVectorOutputStreamSized<T>(dEFAULT_BUFSIZ);
}

// As mutableVectorOutputStreamSized, taking out immutable arrays.
template <VectorElement T>
std::pair<OutputStream<T>, Internal::Function<Vector<T>()>> vectorOutputStreamSized(
    std::int64_t n) {
  detail::checkInitialSize("vectorOutputStreamSized", n);
  auto guarded = std::make_shared<detail::GuardedFill<T>>(n);
  Internal::Function<Vector<T>()> takeOut = [guarded] { return guarded->takeOut().freeze(); };
  return {detail::fillingStream(std::move(guarded)), std::move(takeOut)};
}

// The same from dEFAULT_BUFSIZ slots.
template <VectorElement T>
std::pair<OutputStream<T>, Internal::Function<Vector<T>()>> vectorOutputStream() {
  return vectorOutputStreamSized<T>(dEFAULT_BUFSIZ);
}

// Runs f on a collecting sink (f's result is dropped; it need not write end
// of stream) and returns what f wrote.
template <VectorElement T, class F>
requires std::is_invocable_v<F&, OutputStream<T>> Vector<T> outputToVectorSized(std::int64_t n,
                                                                                F f) {
  auto [out, takeOut] = vectorOutputStreamSized<T>(n);
  f(out);
  return takeOut();
}

// The same from dEFAULT_BUFSIZ slots; if f throws, what it wrote is lost.
template <VectorElement T, class F>
requires std::is_invocable_v<F&, OutputStream<T>> Vector<T> outputToVector(F f) {
  return outputToVectorSized<T>(dEFAULT_BUFSIZ, std::move(f));
}

// As outputToVectorSized, giving the mutable array.
template <VectorElement T, class F>
requires std::is_invocable_v<F&, OutputStream<T>> MVector<T> outputToMutableVectorSized(
    std::int64_t n, F f) {
  auto [out, takeOut] = mutableVectorOutputStreamSized<T>(n);
  f(out);
  return takeOut();
}

// The same from dEFAULT_BUFSIZ slots.
template <VectorElement T, class F>
requires std::is_invocable_v<F&, OutputStream<T>> MVector<T> outputToMutableVector(F f) {
  return outputToMutableVectorSized<T>(dEFAULT_BUFSIZ, std::move(f));
}

}  // namespace Pellam::VectorStreams

#pragma GCC visibility pop
