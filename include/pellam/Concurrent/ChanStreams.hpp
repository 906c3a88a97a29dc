// Streams over channels of optional values: a present item carries a value,
// an absent item marks end of stream.
//
// chanToInput and chanToOutput make one stream over a channel the caller
// owns (the stream keeps the channel alive); inputToChan copies a stream into
// a channel in the caller's thread. makeChanPipe and makeBoundedChanPipe make
// a new channel and return the two ends over it, for one writer thread and
// one reader thread.
//
// Each stream keeps its push-back list, end-of-stream flag or closed flag in
// plain cells and is for one thread at a time; the channel under it is safe
// for any number of threads.
//
// The two ends of a pipe know of each other's end: when the last copy of
// the reading end is dropped, writes to the writing end are dropped and a
// writer waiting on a full bounded pipe returns (nobody can read them); when
// the last copy of the writing end is dropped before it has written end of
// stream (say, its thread failed), the reading end sees end of stream instead
// of waiting for ever.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Concurrent/Chan.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace Pellam::Concurrent {

// Writes every element of `in` to ch as a present item, then one absent item.
// If a read of `in` throws, ch has received the elements read so far and no
// absent item.
template <class T>
void inputToChan(const InputStream<T>& in, const Chan<std::optional<T>>& ch) {
  for (;;) {
    std::optional<T> x = in._read();
    bool ended = !x;
    ch.write(std::move(x));
    if (ended) return;
  }
}

// Reads items of ch until the first absent one, which ends the stream; items
// after it stay in ch for other readers.
template <class T>
InputStream<T> chanToInput(Chan<std::optional<T>> ch) {
  return Internal::makeInputStream<T>([ch = std::move(ch)] { return ch.read(); });
}

// Writes values as present items and end of stream as one absent item;
// writes after the end put nothing into ch.
template <class T>
OutputStream<T> chanToOutput(Chan<std::optional<T>> ch) {
  return Internal::makeOutputStream<T>(
      [ch = std::move(ch)](std::optional<T> v) { ch.write(std::move(v)); });
}

namespace detail {

template <class T>
struct PipeReadEnd {
  Chan<std::optional<T>> ch;
  explicit PipeReadEnd(Chan<std::optional<T>> c) : ch(std::move(c)) {}
  PipeReadEnd(const PipeReadEnd&) = delete;
  PipeReadEnd& operator=(const PipeReadEnd&) = delete;
  ~PipeReadEnd() { ch.abandon(); }
};

template <class T>
struct PipeWriteEnd {
  Chan<std::optional<T>> ch;
  bool closed = false;
  explicit PipeWriteEnd(Chan<std::optional<T>> c) : ch(std::move(c)) {}
  PipeWriteEnd(const PipeWriteEnd&) = delete;
  PipeWriteEnd& operator=(const PipeWriteEnd&) = delete;
  // Never waits, so a dropped writer cannot block the thread dropping it.
  // A destructor must not throw; should even this small append fail for
  // want of memory, the reader is left as if the writer were still there.
  ~PipeWriteEnd() {
    if (closed) return;
    try {
      ch.writeOverCapacity(std::nullopt);
    } catch (...) {
    }
  }
};

template <class T>
std::pair<InputStream<T>, OutputStream<T>> pipeOver(Chan<std::optional<T>> ch) {
  auto readEnd = std::make_shared<PipeReadEnd<T>>(ch);
  auto writeEnd = std::make_shared<PipeWriteEnd<T>>(std::move(ch));
  InputStream<T> in = Internal::makeInputStream<T>([readEnd] { return readEnd->ch.read(); });
  OutputStream<T> out = Internal::makeOutputStream<T>([writeEnd](std::optional<T> v) {
    if (!v) writeEnd->closed = true;
    writeEnd->ch.write(std::move(v));
  });
  return {std::move(in), std::move(out)};
}

}  // namespace detail

// An input stream and an output stream over one new unbounded channel: what
// is written, end of stream included, is read in the same order.
template <class T>
std::pair<InputStream<T>, OutputStream<T>> makeChanPipe() {
  return detail::pipeOver(Chan<std::optional<T>>());
}

// The same over a channel of at most `capacity` >= 1 unread items (the end
// of stream counts as one): a write waits while the pipe is full.
template <class T>
std::pair<InputStream<T>, OutputStream<T>> makeBoundedChanPipe(std::int64_t capacity) {
  return detail::pipeOver(Chan<std::optional<T>>::bounded(capacity));
}

}  // namespace Pellam::Concurrent

#pragma GCC visibility pop
