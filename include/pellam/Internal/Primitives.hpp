// Making streams from actions, and the primitive operations on them.
//
// End of stream is sticky on every stream made by makeInputStream: once the
// action has said std::nullopt it is never run again, while values pushed
// back are still returned first, last pushed first. A stream made by
// makeOutputStream passes end of stream on at most once and ignores every
// write after it.
//
// Ownership: a made stream owns its action and its cells (push-back list,
// end and closed flags), shared by all its copies. The operations below use
// a stream only through its fields and keep nothing of it. Threads: one
// thread at a time per stream; exceptions of the actions pass through.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Internal/Stream.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pellam::Internal {

namespace detail {

template <class F>
using ProducedOptional = std::remove_cvref_t<std::invoke_result_t<F&>>;

template <class O>
struct OptionalValue;
template <class T>
struct OptionalValue<std::optional<T>> {
  using type = T;
};

// The element type of a producer returning std::optional<T>.
template <class F>
using ProducedType = typename OptionalValue<ProducedOptional<F>>::type;

template <class O>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

// A callable with no arguments that returns std::optional<T> for some T.
template <class F>
concept OptionalProducer = std::is_invocable_v<F&> && isOptional<ProducedOptional<F>>;

// A producer whose result is converted to std::optional<T>. Always inline:
// it is nothing but the call, and it must not stand between a stream's read
// and a producer written to be inlined there (a splitter's).
template <class T, class F>
struct ProducerAs {
  F f;
  [[gnu::always_inline]] std::optional<T> operator()() { return f(); }
};

// Push-back list and sticky end-of-stream flag around a producer. If the
// producer throws, nothing changes and the next read runs it again.
//
// The push-back list is kept by the base LendingOf<T> gives (Lending.hpp):
// for a stream of chunks it also lends them (a peek puts the produced chunk
// on the list, where a read would find it, and a consume cuts it there in
// place; a chunk is pushed and popped once, however many looks cut it).
template <class T, class F>
struct LatchedSource : Pellam::detail::LendingOf<T>::template Latched<LatchedSource<T, F>> {
  F produce;
  bool ended = false;

  explicit LatchedSource(F f) : produce(std::move(f)) {}

  [[gnu::always_inline]] std::optional<T> read() {
    if (this->hasPushedBack()) return std::optional<T>(this->popPushedBack());
    return produceNext();
  }
  void unRead(T x) { this->pushBack(std::move(x)); }

  // The producer's next value; std::nullopt, for good, once it has ended.
  [[gnu::always_inline]] std::optional<T> produceNext() {
    if (ended) return std::nullopt;
    std::optional<T> x = produce();
    if (!x) ended = true;
    return x;
  }
};

}  // namespace detail

// A stream over an object with `std::optional<T> read()` and `void unRead(T)`;
// the object is shared by every copy of the stream.
template <class T, class State>
InputStream<T> streamOver(std::shared_ptr<State> state) {
  return InputStream<T>(Pellam::detail::SharedTag{}, Pellam::detail::ReadAction<T>::over(state),
                        Pellam::detail::UnReadAction<T>::over(state));
}

// A sink over an object with `void write(std::optional<T>)`, shared by every
// copy of the sink.
template <class T, class State>
OutputStream<T> sinkOver(std::shared_ptr<State> state) {
  return OutputStream<T>(Pellam::detail::SharedTag{},
                         Pellam::detail::WriteAction<T>::over(std::move(state)));
}

// A stream over `produce` (returning std::optional<T>) with its own push-back
// list and sticky end of stream.
template <class F>
auto makeInputStream(F produce) {
  static_assert(std::is_invocable_v<F&>,
                "makeInputStream: the producer must be callable with no arguments");
  static_assert(!std::is_invocable_v<F&> || detail::OptionalProducer<F>,
                "makeInputStream: the producer must return std::optional<T> (std::nullopt ends the "
                "stream); or name the element type: makeInputStream<T>(producer)");
  if constexpr (detail::OptionalProducer<F>) {
    using T = detail::ProducedType<F>;
    using State = detail::LatchedSource<T, F>;
    return streamOver<T>(std::make_shared<State>(std::move(produce)));
  }
}

// The same, with the element type named explicitly: produce returns
// something convertible to std::optional<T>.
template <class T, class F>
requires ProducerOf<F, T> InputStream<T> makeInputStream(F produce) {
  using State = detail::LatchedSource<T, detail::ProducerAs<T, F>>;
  return streamOver<T>(std::make_shared<State>(detail::ProducerAs<T, F>{std::move(produce)}));
}

// A sink over `consume`: after the first std::nullopt nothing reaches it.
// The closed flag is set before `consume` sees the end, so a throwing end
// still leaves the stream closed.
template <class T, class F>
requires ConsumerOf<F, T> OutputStream<T> makeOutputStream(F consume) {
  struct State {
    F consume;
    bool closed = false;
    void write(std::optional<T> v) {
      if (closed) return;
      if (!v) closed = true;
      consume(std::move(v));
    }
  };
  return sinkOver<T>(std::make_shared<State>(State{std::move(consume)}));
}

// The next value of s, or std::nullopt at its end.
template <class T>
std::optional<T> read(const InputStream<T>& s) {
  return s._read();
}

// Pushes x back into s: the next read of s returns it.
template <class T>
void unRead(std::type_identity_t<T> x, const InputStream<T>& s) {
  s._unRead(std::move(x));
}

// The next value of s, left in s (read, then a copy pushed back).
template <class T>
std::optional<T> peek(const InputStream<T>& s) {
  std::optional<T> x = s._read();
  if (x) s._unRead(*x);
  return x;
}

// Whether s is at its end; a value read to find out is pushed back.
template <class T>
bool atEOF(const InputStream<T>& s) {
  std::optional<T> x = s._read();
  if (!x) return true;
  s._unRead(std::move(*x));
  return false;
}

// Writes v to s (std::nullopt: end of stream); T comes from s.
template <class T>
void write(std::optional<std::type_identity_t<T>> v, const OutputStream<T>& s) {
  s._write(std::move(v));
}

// Writes end of stream to s: write(std::nullopt, s) for any T.
template <class T>
void write(std::nullopt_t, const OutputStream<T>& s) {
  s._write(std::nullopt);
}

// Copies every value of `in` to `out`, then writes end of stream once.
template <class T>
void connect(const InputStream<T>& in, const OutputStream<T>& out) {
  while (std::optional<T> x = in._read()) out._write(std::move(x));
  out._write(std::nullopt);
}

// connect with the sink first.
template <class T>
void connectTo(const OutputStream<T>& out, const InputStream<T>& in) {
  connect(in, out);
}

// Copies every value of `in` to `out` but leaves `out` open.
template <class T>
void supply(const InputStream<T>& in, const OutputStream<T>& out) {
  while (std::optional<T> x = in._read()) out._write(std::move(x));
}

// supply with the sink first.
template <class T>
void supplyTo(const OutputStream<T>& out, const InputStream<T>& in) {
  supply(in, out);
}

// Reads each stream in turn; a component is dropped (never read again) once
// it has reported end of stream. Values pushed back stay in the result.
template <class T>
InputStream<T> concatInputStreams(std::vector<InputStream<T>> streams) {
  // Kept in reverse order, so that the stream being read is back() and an
  // exhausted one is released at once by pop_back().
  for (std::size_t i = 0, j = streams.size(); i + 1 < j; ++i, --j)
    std::swap(streams[i], streams[j - 1]);
  return makeInputStream<T>([remaining = std::move(streams)]() mutable -> std::optional<T> {
    while (!remaining.empty()) {
      if (std::optional<T> x = remaining.back()._read()) return x;
      remaining.pop_back();
    }
    return std::nullopt;
  });
}

// first, then second.
template <class T>
InputStream<T> appendInputStream(const InputStream<T>& first, const InputStream<T>& second) {
  return concatInputStreams<T>({first, second});
}

// A stream at its end from the start (values pushed back are still returned).
template <class T>
InputStream<T> nullInput() {
  return makeInputStream<T>([] { return std::optional<T>(); });
}

// A sink that drops everything written to it.
template <class T>
OutputStream<T> nullOutput() {
  return makeOutputStream<T>([](const std::optional<T>&) {});
}

}  // namespace Pellam::Internal

#pragma GCC visibility pop
