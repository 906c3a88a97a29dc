// Splitting byte streams into pieces at delimiter bytes, and joining them.
//
// splitOn cuts at every byte that satisfies a predicate, lines at line feeds
// (a carriage return before one stays in the line) and words at white space,
// dropping empty pieces. The delimiter is never part of a piece. A piece is
// held until its delimiter or the end of the input arrives: the bounded forms
// splitOnBounded and linesBounded throw PieceTooLongException instead of
// holding more than maxBytes. The rest of a chunk after a delimiter stays in
// the wrapped stream as a slice of that chunk (the splitter reads through a
// ChunkCursor and consumes only the piece and its delimiter), and is scanned
// again on the next read; a piece is one slice when it lies in one chunk, and
// joined into fresh storage only when it spans several. If the predicate
// throws, the chunk it was scanning stays in the wrapped stream whatever kind
// of stream that is, so nothing is lost and the next read scans it again.
//
// On the output side unlines writes a line feed after every piece and unwords
// a blank between pieces.
//
// The split streams have their own push-back list and end for good once the
// wrapped stream has ended and the last piece is out. They own their pending
// pieces and hold the stream they wrap; all are for one thread at a time.
// Threads may share a locking stream (stdIn()) with a split stream each: a
// piece is taken under one hold of the stream's lock however many chunks it
// spans, so each thread gets whole pieces and each piece goes to one of them.
// The empty piece that follows a delimiter at the end of a chunk is each
// splitter's own (lines may end on one in several threads; unixLines drops
// it).
// Bytes are bytes: no character encoding is involved.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/ByteString/ChunkCursor.hpp>
#include <pellam/ByteString/Exceptions.hpp>
#include <pellam/ByteString/Reading.hpp>
#include <pellam/ByteString/detail/LineFeedIndex.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Internal/ThreadAwareMutex.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pellam::ByteStreams {

// White space for words: tab, line feed, vertical tab, form feed, carriage
// return, blank and no-break space (160). Byte 160 is also the second byte of
// UTF-8 characters such as "à" and "अ", so words cuts UTF-8 text inside
// them: for UTF-8 text use asciiWords (below).
bool isSpaceByte(unsigned char b) noexcept;

namespace detail {

// A finder that cuts at line feeds and nothing else may say so
// (`static constexpr bool findsLineFeeds = true`): the splitter then looks
// its cuts up in a LineFeedIndex.
template <class Find>
concept FindsLineFeeds = requires {
  requires Find::findsLineFeeds;
};

struct NoIndex {};

// The state of a split stream over a finder: find(p, n) is the index of the
// first delimiter among the n bytes at p, or n if there is none.
//
// pending holds the pieces read of the current piece; it holds one empty
// piece after a delimiter that ended a chunk (a piece has begun, even if the
// input ends now). maxBytes < 0 means no limit.
template <class Find>
class Splitter {
 public:
  Splitter(Find find, std::int64_t maxBytes, InputStream<ByteString> in)
      : find_(std::move(find)), maxBytes_(maxBytes), in_(std::move(in)), window_(in_) {}

  // The next piece, constructed at `room`; false at the end (then `room` is
  // left as it was). The usual case is done here, inline in the stream's
  // read: no piece pending and the piece ends inside the next chunk, which
  // keeps the rest after the delimiter (next() below is the whole story;
  // this is its first branch). Where the wrapped stream keeps its chunk in
  // a window (a stream made by makeInputStream, a handle stream, a locking
  // wrapper of one) the cut is made there without a call, under the
  // window's mutex if it has one; over any other lending stream it is one
  // look of a cursor at the chunk at hand. Everything else goes through
  // next().
  [[gnu::always_inline]] bool nextInto(ByteString* room) {
    // A throwing predicate takes nothing.
    if (pending_.empty() && window_ &&
        window_.cutReady([&](const ByteString& chunk) -> std::int64_t {
          const std::int64_t k = locateFirst(chunk);
          if (k + 1 >= chunk.size()) return 0;  // next() looks at it again
          std::construct_at(room, chunk.take(k));
          return k + 1;  // some bytes stay: only the start moves
        })) {
      return true;
    }
    return nextOutOfLine(room);
  }

  // The next piece into `piece`; false at the end. One call per piece,
  // flattened, so that everything on the way inlines into it (the cursor's
  // cuts, the slices' reference handling: left to itself g++ calls those),
  // and returning a flag rather than an optional. The rare paths stay out of
  // line.
  [[gnu::noinline, gnu::flatten]] bool next(ByteString& piece) {
    // Every look ends in consume, or leaves the chunk in in_ when this
    // throws (the cursor's destructor): the predicate, or storage for a
    // piece that spans chunks. The looks of one piece are one hold, so that
    // on a stream shared by threads no other reader takes a chunk from the
    // middle of it.
    Internal::ChunkCursor cursor(in_);
    cursor.hold();
    for (;;) {
      const ByteString* chunk = cursor.peek();
      if (!chunk) {
        if (pending_.empty()) return false;
        piece = joinPending(ByteString());
        return true;
      }
      const Cut cut = locate(*chunk);
      const std::int64_t size = chunk->size();
      const std::int64_t k = cut.k;
      if (k + 1 < size && k < cut.scanned) {
        // The usual case: the piece ends inside the chunk, which keeps the
        // rest after the delimiter.
        piece = takePending(chunk->take(k));
        cursor.consume(k + 1);
        return true;
      }
      if (k == cut.scanned) {
        if (cut.overflows) {
          cursor.leave();
          tooLong(cursor);
        }
        // No delimiter: the whole chunk belongs to the piece (kept before it
        // leaves in_, so a failure to keep it loses nothing).
        if (pending_.empty() || size > 0) {
          pending_.push_back(*chunk);
          pendingSize_ += size;
        }
        cursor.consume(size);
        continue;
      }
      // The delimiter ends the chunk: a piece has begun after it.
      pending_.reserve(pending_.size() + 1);
      piece = takePending(chunk->take(k));
      pending_.emplace_back();
      cursor.consume(size);
      return true;
    }
  }

 private:
  // Where the next delimiter of a chunk is: k is its index among the first
  // `scanned` bytes, or `scanned` if there is none. With a limit, the scan
  // stops at the byte that would make the piece too long (`overflows`;
  // pendingSize_ never exceeds maxBytes_).
  // With nothing pending: the index of the first delimiter of the chunk if
  // the piece before it fits the limit, else a value k with k + 1 >= size.
  [[gnu::always_inline]] std::int64_t locateAlone(const ByteString& chunk) {
    const std::int64_t size = chunk.size();
    const bool capped = maxBytes_ >= 0 && size > maxBytes_;
    const std::int64_t scanned = capped ? maxBytes_ + 1 : size;
    const std::int64_t k = find_(reinterpret_cast<const unsigned char*>(chunk.data()), scanned);
    return k < scanned ? k : size;
  }

  // locateAlone, through the index where there is one (not for a bounded
  // splitter, which scans no byte beyond its limit).
  [[gnu::always_inline]] std::int64_t locateFirst(const ByteString& chunk) {
    if constexpr (FindsLineFeeds<Find>) {
      if (maxBytes_ < 0) return index_.find(chunk);
    }
    return locateAlone(chunk);
  }

  [[gnu::noinline]] bool nextOutOfLine(ByteString* room) {
    if (pending_.empty() && !window_) {
      // The usual case over a lender without a window: one look at the
      // chunk at hand (a throwing predicate leaves it: the cursor's
      // destructor).
      Internal::ChunkCursor cursor(in_);
      if (const ByteString* chunk = cursor.peekAtHand()) {
        const std::int64_t k = locateFirst(*chunk);
        if (k + 1 < chunk->size()) {
          ByteString piece = chunk->take(k);
          cursor.consume(k + 1);
          std::construct_at(room, std::move(piece));
          return true;
        }
        cursor.leave();  // next() looks at it again
      }
    }
    // The chunk the index held ends here, or is not where it was: keep it
    // no longer (it would otherwise live until the next read).
    if constexpr (FindsLineFeeds<Find>) index_.forget();
    ByteString piece;
    if (!next(piece)) return false;
    std::construct_at(room, std::move(piece));
    return true;
  }

  struct Cut {
    std::int64_t k = 0;
    std::int64_t scanned = 0;
    bool overflows = false;
  };
  Cut locate(const ByteString& chunk) {
    const std::int64_t size = chunk.size();
    Cut cut;
    cut.overflows = maxBytes_ >= 0 && size > maxBytes_ - pendingSize_;
    cut.scanned = cut.overflows ? maxBytes_ - pendingSize_ + 1 : size;
    cut.k = find_(reinterpret_cast<const unsigned char*>(chunk.data()), cut.scanned);
    return cut;
  }

  [[gnu::always_inline]] ByteString takePending(ByteString last) {
    if (pending_.empty()) return last;  // the common case: a piece within one chunk
    return joinPending(std::move(last));
  }
  // Out of line, to keep the common case short.
  [[gnu::noinline]] ByteString joinPending(ByteString last) {
    ByteString piece = joinPieces(pending_, std::move(last));
    pending_.clear();
    pendingSize_ = 0;
    return piece;
  }

  // Puts the piece read so far back into the input, in front of the chunk
  // that made it too long (left there), so that nothing is lost, and throws.
  [[noreturn]] void tooLong(const Internal::ChunkCursor& cursor) {
    for (std::size_t i = pending_.size(); i-- > 0;) {
      if (!pending_[i].empty()) cursor.unRead(std::move(pending_[i]));
    }
    const bool begun = !pending_.empty();
    pending_.clear();
    pendingSize_ = 0;
    if (begun) pending_.emplace_back();
    throw PieceTooLongException();
  }

  Find find_;
  std::int64_t maxBytes_;
  InputStream<ByteString> in_;
  Internal::ChunkWindow window_;  // in_'s, for the usual case
  std::vector<ByteString> pending_;
  std::int64_t pendingSize_ = 0;
  [[no_unique_address]] std::conditional_t<FindsLineFeeds<Find>, LineFeedIndex, NoIndex> index_;
};

// The producer of a split stream, for the paths of a made stream that want
// an optional (a cursor's peek of the split stream, for one).
template <class Find>
struct SplitterProducer {
  Splitter<Find> splitter;
  std::optional<ByteString> operator()() {
    ByteString piece;
    if (!splitter.next(piece)) return std::nullopt;
    return std::optional<ByteString>(std::move(piece));
  }
};

// The state of a split stream: that of a stream made by makeInputStream
// (push-back list, sticky end, lending), with a read that constructs the
// piece in the caller's slot, so that a read of a line is one call with the
// splitter's usual case inline in it.
template <class Find>
struct SplitState : Internal::detail::LatchedSource<ByteString, SplitterProducer<Find>> {
  using Base = Internal::detail::LatchedSource<ByteString, SplitterProducer<Find>>;
  using Base::Base;

  [[gnu::flatten]] bool readInto(ByteString* room) {
    if (this->hasPushedBack()) [[unlikely]] {
      std::construct_at(room, this->popPushedBack());
      return true;
    }
    if (this->ended) return false;
    if (this->produce.splitter.nextInto(room)) return true;
    this->ended = true;
    return false;
  }
};

template <class Find>
InputStream<ByteString> splitStream(Find find, std::int64_t maxBytes, InputStream<ByteString> in) {
  return Internal::streamOver<ByteString>(std::make_shared<SplitState<Find>>(
      SplitterProducer<Find>{Splitter<Find>(std::move(find), maxBytes, std::move(in))}));
}

template <class P>
auto predicateFinder(P p) {
  return [p = std::move(p)](const unsigned char* bytes, std::int64_t n) mutable {
    std::int64_t k = 0;
    while (k < n && !p(bytes[k])) ++k;
    return k;
  };
}

inline void checkLimit(const char* who, std::int64_t maxBytes) {
  if (maxBytes < 0)
    throw std::invalid_argument(std::string(who) + ": bad size: " + std::to_string(maxBytes));
}

}  // namespace detail

// Pieces of in cut at every byte that satisfies p. Two delimiters in a row
// give an empty piece; a delimiter at the end of the input gives a final
// empty piece; input without chunks gives no piece at all, input of empty
// chunks only gives one empty piece.
template <BytePredicate P>
InputStream<ByteString> splitOn(P p, InputStream<ByteString> in) {
  return detail::splitStream(detail::predicateFinder(std::move(p)), -1, std::move(in));
}

// As splitOn, but a piece longer than maxBytes (delimiter not counted) throws
// PieceTooLongException. When it throws, no byte beyond the limit has been
// scanned and the bytes of the piece read so far are back in in, so nothing
// is lost: the next read throws again, and the caller may read in itself to
// skip or keep the long piece. A negative maxBytes throws
// std::invalid_argument at once.
template <BytePredicate P>
InputStream<ByteString> splitOnBounded(std::int64_t maxBytes, P p, InputStream<ByteString> in) {
  detail::checkLimit("splitOnBounded", maxBytes);
  return detail::splitStream(detail::predicateFinder(std::move(p)), maxBytes, std::move(in));
}

// Lines cut at line feeds (byte 10).
InputStream<ByteString> lines(InputStream<ByteString> in);

// Lines of at most maxBytes bytes each, as splitOnBounded.
InputStream<ByteString> linesBounded(std::int64_t maxBytes, InputStream<ByteString> in);

// The non-empty runs of bytes that are not white space (isSpaceByte). A value
// pushed back goes into the underlying splitter.
InputStream<ByteString> words(InputStream<ByteString> in);

// Writes every piece and then a line feed (as two writes, also for an empty
// piece); passes end of stream on once and ignores every write after it.
// If out throws, the write that threw has taken its piece: a line feed
// still due goes first on the next write, and a failed end is completed by
// the next write. Nothing is written twice.
OutputStream<ByteString> unlines(OutputStream<ByteString> out);

// Writes a blank before every piece but the first, as a write of its own;
// passes end of stream on once. After a failure the same holds as for
// unlines (a word whose blank failed goes first on the next write).
OutputStream<ByteString> unwords(OutputStream<ByteString> out);

// The lines of a text as Unix tools count them: lines, without the final
// empty piece after a trailing line feed (and without the one empty piece
// of an input that has no bytes). So connect(unixLines(in), unlines(out))
// copies a text that ends with a line feed unchanged, and adds one to a text
// that does not. It looks one piece ahead after an empty line; a value
// pushed back comes out of the next read; if the look-ahead throws, the
// empty line stays for the next read.
InputStream<ByteString> unixLines(InputStream<ByteString> in);

// ASCII white space: tab, line feed, vertical tab, form feed, carriage
// return and blank.
bool isAsciiSpaceByte(unsigned char b) noexcept;

// Words of UTF-8 (or any ASCII-compatible) text: the non-empty runs of bytes
// that are not ASCII white space. No byte of a multi-byte UTF-8 character is
// ASCII, so a character is never cut; Unicode white space beyond ASCII (such
// as U+00A0) stays inside words. A value pushed back comes out of the next
// read.
InputStream<ByteString> asciiWords(InputStream<ByteString> in);

}  // namespace Pellam::ByteStreams

#pragma GCC visibility pop
