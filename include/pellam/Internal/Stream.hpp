// The two stream types everything else is built from.
//
// An InputStream<T> is a record of two operations: `_read` returns the next
// value, or std::nullopt at end of stream, and `_unRead` pushes one value back
// so that the next read returns it. An OutputStream<T> is a record of one
// operation, `_write`, taking a value or std::nullopt (end of stream).
//
// Ownership: a stream is a cheap handle. Copies share the same operations and
// the same state, and that state lives as long as any copy does. A stream
// built directly from callables shares those callables between its copies, so
// a stateful lambda behaves the same whichever copy calls it. The fields are
// callables of the library's own (StreamActions.hpp): a call is one indirect
// call, and any callable of the right shape can be assigned to them.
//
// Threads: a stream is for one thread at a time unless it is wrapped by
// lockingInputStream / lockingOutputStream (Locking.hpp).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Internal/StreamActions.hpp>

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Pellam {

// The library's "nothing": the result type of computations that produce none.
struct Unit {
  // Every Unit equals every other.
  friend constexpr bool operator==(Unit, Unit) noexcept { return true; }
};

// A plain pair record: a generator step's value and rest, or the two halves
// of a stream-pair device.
template <class A, class B>
struct SP {
  A first;   // the first half: a generator step's value, a device's input stream
  B second;  // the second half: the rest of the generator, a device's output stream
  // Equal when both halves are.
  friend bool operator==(const SP&, const SP&) = default;
};
// SP{a, b} takes the types of its two halves.
template <class A, class B>
SP(A, B) -> SP<A, B>;

namespace detail {
struct SharedTag {};
}  // namespace detail

// The shapes of the callables streams are made from, named so that a callable
// of the wrong shape is reported as such:
// a read: no arguments, a result that converts to std::optional<T>
// (std::nullopt is the end of the stream);
template <class F, class T>
concept ProducerOf = std::is_invocable_r_v<std::optional<T>, F&>;
// a push-back: takes one T;
template <class F, class T>
concept PushBackOf = std::is_invocable_v<F&, T>;
// a write: takes a std::optional<T> (std::nullopt: end of stream).
template <class F, class T>
concept ConsumerOf = std::is_invocable_v<F&, std::optional<T>>;

// A source of T: a public record of a read and a push-back, shared by its
// copies (see the top of this file).
template <class T>
class InputStream {
 public:
  // The type of the values read.
  using value_type = T;
  // The types of the two operations: a read returning std::optional<T>
  // (std::nullopt at end of stream) and a push-back taking one T.
  using ReadFn = detail::ReadAction<T>;
  using UnReadFn = detail::UnReadAction<T>;

  ReadFn _read;      // the next value, or std::nullopt at end of stream
  UnReadFn _unRead;  // pushes one value back: the next read returns it

  // A stream with exactly the behaviour of the two callables: no push-back
  // list or end-of-stream flag is added (makeInputStream adds both).
  template <class R, class U>
  requires ProducerOf<R, T> && PushBackOf<U, T> InputStream(R read, U unRead)
      : _read(std::move(read)), _unRead(std::move(unRead)) {}

  // For library code whose callables already share one state object.
  InputStream(detail::SharedTag, ReadFn read, UnReadFn unRead)
      : _read(std::move(read)), _unRead(std::move(unRead)) {}

  // Range-for support: reads until end of stream. The iterator reads the
  // stream itself, so a value it has produced is consumed. It points at this
  // stream object: keep the stream alive while the iterator is used
  // (`auto it = makeStream().begin();` dangles; range-for is safe).
  class Iterator;
  Iterator begin() const;
  Iterator end() const { return Iterator(); }
};

// An input iterator over the values of a stream, read as it advances.
template <class T>
class InputStream<T>::Iterator {
 public:
  // A single-pass input iterator over the values read, as const T.
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::input_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = const T&;

  // The end: equal to every iterator that has reached end of stream.
  Iterator() = default;
  // Holds a copy of the stream (copies share its state), so an iterator
  // stays valid after the stream value it came from is gone.
  explicit Iterator(const InputStream& stream) : stream_(stream) { advance(); }

  // The value last read; only before the end.
  const T& operator*() const { return *current_; }
  const T* operator->() const { return &*current_; }
  // Reads the next value.
  Iterator& operator++() {
    advance();
    return *this;
  }
  // Post-increment of an input iterator: the old value is gone once read.
  void operator++(int) { advance(); }

  // Iterators compare equal when both or neither have reached end of stream;
  // the sentinel equals an iterator at end of stream.
  friend bool operator==(const Iterator& a, const Iterator& b) { return a.atEnd() == b.atEnd(); }
  friend bool operator==(const Iterator& a, std::default_sentinel_t) { return a.atEnd(); }

 private:
  bool atEnd() const { return !current_.has_value(); }
  void advance() { current_ = stream_ ? stream_->_read() : std::nullopt; }

  std::optional<InputStream> stream_;
  std::optional<T> current_;
};

template <class T>
auto InputStream<T>::begin() const -> Iterator {
  return Iterator(*this);
}

// A sink of T: a public record of one write, shared by its copies (see the
// top of this file).
template <class T>
class OutputStream {
 public:
  // The type of the values written.
  using value_type = T;
  // The type of the write: takes a std::optional<T> (std::nullopt: end of
  // stream).
  using WriteFn = detail::WriteAction<T>;

  WriteFn _write;  // writes a value, or std::nullopt for end of stream

  // A sink with exactly the behaviour of the callable: no closed flag is
  // added (makeOutputStream adds one).
  template <class W>
  requires ConsumerOf<W, T>
  explicit OutputStream(W write) : _write(std::move(write)) {}

  // For library code whose callable already shares its state object.
  OutputStream(detail::SharedTag, WriteFn write) : _write(std::move(write)) {}
};

}  // namespace Pellam

#pragma GCC visibility pop
