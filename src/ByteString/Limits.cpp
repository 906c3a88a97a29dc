#include <pellam/ByteString/ChunkCursor.hpp>
#include <pellam/ByteString/Limits.hpp>

#include <memory>
#include <utility>

namespace Pellam::ByteStreams {

namespace {

struct InputLimit {
  InputStream<ByteString> in;
  std::int64_t remaining;
};

struct OutputLimit {
  OutputStream<ByteString> out;
  std::int64_t remaining;
  bool closed = false;
};

// countFirst: whether a chunk pushed back is counted before it goes into the
// source (takeBytes and its kin) or after (throwIfProducesMoreThan); it only
// shows when the source's unRead throws.
template <class Read>
InputStream<ByteString> limitedInput(std::shared_ptr<InputLimit> state, bool countFirst,
                                     Read read) {
  return InputStream<ByteString>(
      Pellam::detail::SharedTag{}, [state, read = std::move(read)] { return read(*state); },
      [state, countFirst](ByteString chunk) {
        const std::int64_t size = chunk.size();
        // Pushed-back bytes reopen the allowance, so they can be read again even after the limit
        // was reached.
        if (countFirst) state->remaining += size;
        state->in._unRead(std::move(chunk));
        if (!countFirst) state->remaining += size;
      });
}

template <class Write>
OutputStream<ByteString> limitedOutput(std::int64_t n, OutputStream<ByteString> out, Write write) {
  auto state = std::make_shared<OutputLimit>(OutputLimit{std::move(out), n});
  return OutputStream<ByteString>(Pellam::detail::SharedTag{},
                                  [state, write = std::move(write)](std::optional<ByteString> v) {
                                    if (state->closed) return;
                                    // Marked closed before write runs, so later calls are ignored
                                    // even when the end itself throws, as it can in giveExactly.
                                    if (!v) state->closed = true;
                                    write(*state, std::move(v));
                                  });
}

}  // namespace

InputStream<ByteString> takeBytesPrime(std::int64_t n, EndAction onEnd,
                                       InputStream<ByteString> in) {
  auto state = std::make_shared<InputLimit>(InputLimit{std::move(in), n});
  return limitedInput(state, true,
                      [onEnd = std::move(onEnd)](InputLimit& s) -> std::optional<ByteString> {
                        if (s.remaining <= 0) return std::nullopt;
                        // One look: the excess never leaves the source, so no
                        // other reader of a shared source sees bytes out of order.
                        Internal::ChunkCursor cursor(s.in);
                        const ByteString* chunk = cursor.peek();
                        if (!chunk) return onEnd();
                        const std::int64_t size = chunk->size();
                        if (size <= s.remaining) {
                          ByteString whole = cursor.take(size);
                          s.remaining -= size;
                          return whole;
                        }
                        ByteString head = cursor.take(s.remaining);
                        s.remaining = 0;
                        return head;
                      });
}

InputStream<ByteString> takeBytes(std::int64_t n, InputStream<ByteString> in) {
  return takeBytesPrime(
      n, [] { return std::optional<ByteString>(); }, std::move(in));
}

InputStream<ByteString> takeExactly(std::int64_t n, InputStream<ByteString> in) {
  // The exception carries the n first asked for, not the number of bytes missing. An n of zero or
  // less ends at once without throwing.
  return takeBytesPrime(
      n, [n]() -> std::optional<ByteString> { throw ReadTooShortException(n); }, std::move(in));
}

InputStream<ByteString> throwIfProducesMoreThan(std::int64_t n, InputStream<ByteString> in) {
  auto state = std::make_shared<InputLimit>(InputLimit{std::move(in), n});
  return limitedInput(state, false, [](InputLimit& s) -> std::optional<ByteString> {
    Internal::ChunkCursor cursor(s.in);  // one look, as for takeBytes
    const ByteString* chunk = cursor.peek();
    if (!chunk) return std::nullopt;
    const std::int64_t size = chunk->size();
    if (size == 0) return cursor.take(0);
    // Only an allowance used up exactly throws (the chunk that went over is
    // taken): a negative one first cuts the chunk at k <= 0, which gives
    // (empty, whole) and sets it to zero.
    if (s.remaining == 0) {
      cursor.consume(size);
      throw TooManyBytesReadException();
    }
    if (size > s.remaining) {
      const std::int64_t k = s.remaining < 0 ? 0 : s.remaining;
      s.remaining = 0;
      return cursor.take(k);
    }
    ByteString whole = cursor.take(size);
    s.remaining -= size;
    return whole;
  });
}

OutputStream<ByteString> giveBytes(std::int64_t n, OutputStream<ByteString> out) {
  return limitedOutput(n, std::move(out), [](OutputLimit& s, std::optional<ByteString> v) {
    if (!v) {
      s.out._write(std::nullopt);
      return;
    }
    if (v->size() <= s.remaining) {
      s.remaining -= v->size();
      s.out._write(std::move(v));
      return;
    }
    const std::int64_t k = s.remaining;
    s.remaining = 0;
    // k is 0 once the limit has been reached; the chunk is then dropped without a write or an
    // error.
    if (k > 0) s.out._write(std::move(*v).take(k));
  });
}

namespace {
// The shared write of giveExactly and throwIfConsumesMoreThan: a chunk that
// does not fit is refused whole.
void writeWithin(OutputLimit& s, ByteString chunk) {
  // Thrown before anything changes: with 3 left, a chunk of 5 is refused and a chunk of 3 still
  // fits afterwards.
  if (chunk.size() > s.remaining) throw TooManyBytesWrittenException();
  s.remaining -= chunk.size();
  s.out._write(std::move(chunk));
}
}  // namespace

OutputStream<ByteString> giveExactly(std::int64_t n, OutputStream<ByteString> out) {
  return limitedOutput(n, std::move(out), [](OutputLimit& s, std::optional<ByteString> v) {
    if (v) return writeWithin(s, std::move(*v));
    // With bytes still due, this throws and the end is not passed on to out.
    if (s.remaining != 0) throw TooFewBytesWrittenException();
    s.out._write(std::nullopt);
  });
}

OutputStream<ByteString> throwIfConsumesMoreThan(std::int64_t n, OutputStream<ByteString> out) {
  return limitedOutput(n, std::move(out), [](OutputLimit& s, std::optional<ByteString> v) {
    if (v) return writeWithin(s, std::move(*v));
    s.out._write(std::nullopt);
  });
}

}  // namespace Pellam::ByteStreams
