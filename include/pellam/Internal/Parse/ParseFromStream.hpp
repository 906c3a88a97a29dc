// Running a parser over an InputStream<ByteString>.
//
// parseFromStream feeds the parser chunk after chunk, exactly as they arrive
// (never joining them, never reading ahead, skipping empty chunks), until it
// finishes; then it pushes back the input the parser did not consume, in one
// piece, so the next reader of the stream starts at the first unconsumed
// byte, and returns the value or throws ParseException. If reading the
// stream throws, the chunks fed to the unfinished parse are pushed back
// first, so a later parse starts where this one did. When the stream ends
// first, the parser is told so (an empty chunk, twice: a finished result
// ignores the second). A parser still wanting more after that fails with
// "Result: incomplete input". A ParseException thrown here names the offset
// of the failure from the first byte this call read.
//
// parserToInputStream turns a parser of std::optional<R> into a stream of R:
// each read parses one value from where the previous one stopped; the parser
// ends the stream by giving std::nullopt. A read that throws leaves the stream
// open, with the failed parse's leftover pushed back into the source.
//
// One thread at a time per source stream.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <optional>
#include <pellam/ByteString/ByteString.hpp>
#include <pellam/ByteString/ChunkCursor.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Parse/ParseException.hpp>
#include <pellam/Parse/ParserCore.hpp>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Pellam::Parse {

namespace detail {
template <class R>
struct ResultValue;
template <class T>
struct ResultValue<ParseResult<T>> {
  using type = T;
};
}  // namespace detail

// The value of a done result, or the failure (a partial result counts as the
// failure "Result: incomplete input" with no leftover and no contexts).
template <class T>
std::variant<ParseFailure, T> eitherResult(ParseResult<T> r) {
  switch (r.index()) {
    case 2:
      return std::variant<ParseFailure, T>(std::in_place_index<1>,
                                           std::move(std::get<2>(r)._value));
    case 0:
      return std::variant<ParseFailure, T>(std::in_place_index<0>, std::move(std::get<0>(r)));
    default:
      return std::variant<ParseFailure, T>(
          std::in_place_index<0>, ParseFailure{ByteString(), {}, "Result: incomplete input"});
  }
}

namespace detail {

// Done: push back the leftover and give the value. Failure (or a partial
// result after the end): push back the leftover and throw, naming the
// offset in the stream of the first byte not consumed. `consumed` counts
// the bytes taken from the stream by the runs before this one (it grows by
// this run's), `fed` the bytes this run was given.
template <class T, class Result>
T settleFromStream(Result&& r, const InputStream<ByteString>& in, std::int64_t fed,
                   std::int64_t& consumed) {
  if (auto* done = std::get_if<2>(&r)) {
    consumed += fed - done->_leftover.size();
    if (!done->_leftover.empty()) Internal::unRead(std::move(done->_leftover), in);
    return std::move(done->_value);
  }
  if (auto* failed = std::get_if<0>(&r)) {
    fed -= failed->_leftover.size();
    if (!failed->_leftover.empty()) Internal::unRead(failed->_leftover, in);
  }
  consumed += fed;
  std::variant<ParseFailure, T> view = eitherResult<T>(std::move(r));
  const ParseFailure& f = std::get<0>(view);
  throw ParseException(describeFailure(f._contexts, f._message), consumed);
}

// Tells r the input is over (twice: a finished result ignores the second).
template <class Result, class FeedFn>
Result endOfStream(FeedFn& feedFn, Result r) {
  return feedFn(feedFn(std::move(r), ByteString()), ByteString());
}

// Feeds the partial result r, started on `first`, until it finishes.
template <class T, class Result, class FeedFn>
T finishFromStream(FeedFn& feedFn, Result r, ByteString first, const InputStream<ByteString>& in,
                   std::int64_t& consumed) {
  std::int64_t fedBytes = first.size();
  // While the parser waits for more, the chunks it has been fed are kept
  // (shared, not copied): if reading in throws, they go back into in, so the
  // exception loses no input.
  std::vector<ByteString> fed{std::move(first)};
  std::optional<ByteString> chunk;
  while (r.index() == 1) {
    try {
      chunk = in._read();
    } catch (...) {
      for (std::size_t i = fed.size(); i-- > 0;) Internal::unRead(std::move(fed[i]), in);
      throw;
    }
    if (!chunk)
      return settleFromStream<T>(endOfStream(feedFn, std::move(r)), in, fedBytes, consumed);
    if (chunk->empty()) continue;
    fedBytes += chunk->size();
    fed.push_back(*chunk);
    r = feedFn(std::move(r), std::move(*chunk));
  }
  return settleFromStream<T>(std::move(r), in, fedBytes, consumed);
}

// The first non-empty chunk of in, or std::nullopt at its end.
inline std::optional<ByteString> firstChunk(const InputStream<ByteString>& in) {
  std::optional<ByteString> chunk;
  do {
    chunk = in._read();
  } while (chunk && chunk->empty());
  return chunk;
}

inline void unReadDirect(ByteString rest, const InputStream<ByteString>& in) {
  in._unRead(std::move(rest));
}

struct ParseFeed {
  template <class T>
  ParseResult<T> operator()(ParseResult<T> r, const ByteString& s) const {
    return feed(std::move(r), s);
  }
};

// The rest of parseFromStreamIn when the value does not lie within the
// chunk: the run goes on as in parseFromStream.
template <class T>
[[gnu::noinline]] T finishPendingFromStream(ContextHandle ctx, const Parser<T>& p, Step<T> s,
                                            const InputStream<ByteString>& in,
                                            std::int64_t& consumed) {
  ByteString first = ctx->slice(ctx->base, ctx->limit);  // the whole chunk, nothing appended yet
  ParseFeed feedFn;
  return finishFromStream<T>(feedFn, Driver<T>::suspend(std::move(ctx), p, std::move(s)),
                             std::move(first), in, consumed);
}

template <class T>
[[gnu::noinline]] T failFromStream(Context& c, const InputStream<ByteString>& in,
                                   std::int64_t& consumed) {
  ParseResult<T> failed = Driver<T>::failureIn(c);
  const std::int64_t fed = c.limit - c.base;
  c.reset();
  return settleFromStream<T>(std::move(failed), in, fed, consumed);
}

template <class T>
[[gnu::noinline]] T endFromStream(const Parser<T>& p, const InputStream<ByteString>& in,
                                  std::int64_t& consumed) {
  ParseFeed feedFn;
  return settleFromStream<T>(endOfStream(feedFn, parse(p, ByteString())), in, 0, consumed);
}

// A value made by a fast run, moved out part by part when it is an
// optional: its parts were just written one by one, and reading them back
// the same way lets the processor forward each write to its read.
template <class T>
T takeValue(T& v) {
  return std::move(v);
}
template <class R>
std::optional<R> takeValue(std::optional<R>& v) {
  if (!v.has_value()) return std::nullopt;
  return std::optional<R>(std::move(*v));
}

// The general run of parseFromStreamIn, given the cursor's look at the
// chunk (null: the stream has ended).
template <class T>
[[gnu::noinline]] T parseFromStreamGeneral(Internal::ChunkCursor& cursor, const ByteString* at,
                                           ContextHandle& kept, const Parser<T>& p,
                                           const InputStream<ByteString>& in,
                                           std::int64_t& consumed) {
  while (at && at->empty()) {
    cursor.consume(0);
    at = cursor.peek();
  }
  if (!at) return endFromStream(p, in, consumed);
  ByteString chunk = cursor.take(at->size());
  // A parser that reads this stream from inside itself finds the kept
  // context in use: it runs in one of its own.
  ContextHandle ctx = kept ? std::move(kept) : acquireContext();
  Context& c = *ctx;
  c.begin(std::move(chunk));
  Step<T> s = Driver<T>::startIn(c, p);
  if (!s.ready()) return finishPendingFromStream(std::move(ctx), p, std::move(s), in, consumed);
  struct GiveBack {
    ContextHandle& kept;
    ContextHandle& ctx;
    ~GiveBack() {
      if (!kept) kept = std::move(ctx);
    }
  } giveBack{kept, ctx};
  if (!s.outcome()) return failFromStream<T>(c, in, consumed);
  consumed += c.pos - c.base;
  ByteString rest = c.finishSingle(c.pos);
  if (!rest.empty()) unReadDirect(std::move(rest), in);
  return std::move(*s.outcome());
}

// parseFromStream with a context kept from one call to the next. A value
// that the parser decides within the chunk at hand is read from the chunk
// where it lies in the stream, with no context, no result and no push-back:
// only its bytes leave the stream. Any other run takes the chunk and goes
// the general way: a value that lies within the chunk is parsed without
// building a result, and the rest of the chunk goes back into the source as
// it is (its storage handed over, not shared again). `consumed` counts the
// bytes the calls have taken from the stream, for the offsets of failures.
template <class T>
[[gnu::always_inline]] inline T parseFromStreamIn(Internal::ChunkCursor& cursor,
                                                  ContextHandle& kept, const Parser<T>& p,
                                                  const InputStream<ByteString>& in,
                                                  std::int64_t& consumed) {
  const ByteString* at = cursor.peek();
  const Node<T>& node = *p.node();
  if (at && node.fastKind != FastKind::None) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(at->data());
    FastLoan loan{&cursor, bytes, &consumed};
    FastInput fast{bytes + at->size(), at, &loan};
    std::optional<T> value;
    const FastStep s = node.fastAfterSpace
                           ? node.fastAfterSpace->runFastAfterSpace(bytes, fast, value)
                           : node.runFast(bytes, fast, value);
    if (s.r == Fast::Done) {
      fast.commit(s.p);  // unless a node has already
      return takeValue(*value);
    }
  }
  return parseFromStreamGeneral(cursor, at, kept, p, in, consumed);
}

}  // namespace detail

// The driver, given the facility's two entry points.
template <class ParseFn, class FeedFn, class P>
auto parseFromStreamInternal(ParseFn&& parseFn, FeedFn&& feedFn, const P& p,
                             const InputStream<ByteString>& in) {
  using Result = std::decay_t<std::invoke_result_t<ParseFn&, const P&, ByteString>>;
  using T = typename detail::ResultValue<Result>::type;

  std::int64_t consumed = 0;  // for the offset of a failure
  std::optional<ByteString> chunk = detail::firstChunk(in);
  if (!chunk)
    return detail::settleFromStream<T>(detail::endOfStream(feedFn, parseFn(p, ByteString())), in, 0,
                                       consumed);
  Result r = parseFn(p, *chunk);
  if (r.index() != 1) return detail::settleFromStream<T>(std::move(r), in, chunk->size(), consumed);
  return detail::finishFromStream<T>(feedFn, std::move(r), std::move(*chunk), in, consumed);
}

// Runs p over `in`; throws ParseException when it fails.
template <class T>
T parseFromStream(const Parser<T>& p, const InputStream<ByteString>& in) {
  return parseFromStreamInternal(
      [](const Parser<T>& q, ByteString s) { return parse(q, std::move(s)); },
      [](ParseResult<T> r, const ByteString& s) { return feed(std::move(r), s); }, p, in);
}

namespace detail {

// The producer of a parserToInputStream stream, kept inline in the stream's
// read so that a value parsed on the fast path reaches the reader in
// registers.
template <class R>
struct ParsedValues {
  Parser<std::optional<R>> p;
  InputStream<ByteString> in;
  ContextHandle ctx;
  std::int64_t consumed = 0;
  std::unique_ptr<Internal::ChunkCursor> cursor;

  [[gnu::always_inline]] std::optional<R> operator()() {
    if (!cursor) cursor = std::make_unique<Internal::ChunkCursor>(in);
    return parseFromStreamIn(*cursor, ctx, p, in, consumed);
  }
};

}  // namespace detail

// A stream of the values p parses from `in`, one per read, until p gives
// std::nullopt. The stream keeps one parser context for all its reads, and
// counts the bytes they took, so a failure names its offset from the first
// byte the stream read.
template <class R>
InputStream<R> parserToInputStream(Parser<std::optional<R>> p, InputStream<ByteString> in) {
  return Internal::makeInputStream<R>(
      detail::ParsedValues<R>{std::move(p), std::move(in), detail::ContextHandle(), 0, nullptr});
}

}  // namespace Pellam::Parse

#pragma GCC visibility pop
