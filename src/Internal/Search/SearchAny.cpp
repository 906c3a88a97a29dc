// The search for any of several patterns as a state machine, one emitted
// value per read.
//
// The input not yet emitted is kept as the chunks it came in (pieces, the
// first starting at stream offset base_). The automaton has read the input
// up to scanned_, starting at the end of the last reported match (or the
// start of the input). Everything before scanned_ minus the depth of its
// state can start no occurrence, so it goes out as NoMatch runs, one slice of
// a piece each.
//
// When the automaton reaches a state where a pattern ends (the last byte at
// offset e), the occurrence to report starts at the earliest place from
// which some pattern occurs. Such a start lies within the bytes the state
// stands for: it is the start of the state itself or of one of its
// fallbacks (the shorter suffixes that are pattern prefixes) down to the
// longest pattern ending at e. Each of them, earliest first, is extended along
// the trie over the bytes after e; the first that reaches the end of a
// pattern is the start, and the longest pattern it reaches is the match.
// Only the one ending at e can be known to match without reading ahead.
//
// Where the automaton's window skip is on, the automaton is started afresh
// (from the root) just before the first place where an occurrence may lie
// (see jump); the bytes skipped start none, so they go out as NoMatch runs.
//
// Every step keeps what it has done in members and changes them only after a
// read of the input has returned, so a step interrupted by an exception of
// the input is simply run again.
#include "Automaton.hpp"

#include <pellam/Internal/Primitives.hpp>
#include <pellam/Internal/Search/SearchAny.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Pellam::Internal::Search {

namespace {

using detail::Automaton;
using State = Automaton::State;

class AnySearcher {
 public:
  AnySearcher(PatternSet set, InputStream<ByteString> in)
      : set_(std::move(set)), a_(set_.automaton()), in_(std::move(in)) {}

  std::optional<MatchInfo> read() {
    if (!pushedBack_.empty()) {
      std::optional<MatchInfo> m(std::move(pushedBack_.back()));
      pushedBack_.pop_back();
      return m;
    }
    for (;;) {
      if (base_ < clearTo_) return MatchInfo(NoMatch{takeFront(clearTo_ - base_)});
      if (found_) return emitMatch();
      if (done_) return std::nullopt;
      advance();
    }
  }
  void unRead(MatchInfo m) { pushedBack_.push_back(std::move(m)); }

 private:
  struct Found {
    std::int64_t start;
    std::int64_t length;
    std::int32_t pattern;
  };

  // A slice of the first piece: its first k bytes, or all of it if shorter.
  ByteString takeFront(std::int64_t k) {
    ByteString& first = pieces_.front();
    if (first.size() <= k) {
      ByteString whole = std::move(first);
      pieces_.pop_front();
      base_ += whole.size();
      return whole;
    }
    ByteString head = first.take(k);
    first = std::move(first).drop(k);
    base_ += k;
    return head;
  }

  // The next k bytes, joined if they lie in several pieces.
  ByteString takeBytes(std::int64_t k) {
    std::vector<ByteString> parts;
    while (k > 0) {
      parts.push_back(takeFront(k));
      k -= parts.back().size();
    }
    return parts.size() == 1 ? std::move(parts.front()) : ByteString::concat(parts);
  }

  std::optional<MatchInfo> emitMatch() {
    const Found f = *found_;
    found_.reset();
    ByteString bytes;
    if (a_.caseless()) {
      bytes = takeBytes(f.length);
    } else {
      bytes = a_.patterns()[static_cast<std::size_t>(f.pattern)];
      for (std::int64_t k = f.length; k > 0;) k -= takeFront(k).size();
    }
    // The automaton starts afresh after the match; it has read no further
    // than the match's end (see the class comment), so nothing is read twice.
    scanned_ = base_;
    clearTo_ = base_;
    state_ = Automaton::root();
    return MatchInfo(Match{std::move(bytes)});
  }

  // Reads one chunk into the pieces; false at the end of the input.
  bool readChunk() {
    if (ended_) return false;
    std::optional<ByteString> chunk = in_._read();
    if (!chunk) {
      ended_ = true;
      return false;
    }
    if (!chunk->empty()) {
      end_ += chunk->size();
      pieces_.push_back(std::move(*chunk));
    }
    return true;
  }

  // Moves on until some output is ready or the input has ended.
  void advance() {
    if (resolving_) {
      resolve();
      return;
    }
    if (scanned_ < end_) {
      scan();
      return;
    }
    if (!readChunk()) {
      clearTo_ = end_;
      done_ = true;
    }
  }

  // Runs the automaton over the pieces from scanned_ on.
  void scan() {
    std::int64_t pieceStart = base_;
    for (const ByteString& piece : pieces_) {
      const std::int64_t pieceEnd = pieceStart + piece.size();
      const auto* h = reinterpret_cast<const unsigned char*>(piece.data());
      const std::int64_t size = piece.size();
      while (scanned_ < pieceEnd) {
        std::int64_t at = scanned_ - pieceStart;
        // Where the bytes the state stands for begin: before the piece, the
        // automaton steps on until they lie in it (a pattern's length).
        const std::int64_t partial = at - a_.depth(state_);
        std::int64_t limit = size;
        if (partial < 0) {
          limit = std::min(size, at + a_.maxLength());
        } else if (a_.skips()) {
          at = jump(h, partial, at, size);
        }
        at = a_.run(h, at, limit, &state_);
        scanned_ = pieceStart + at;
        if (a_.matches(state_)) {
          startResolving();
          return;
        }
      }
      pieceStart = pieceEnd;
    }
    clearTo_ = scanned_ - a_.depth(state_);
  }

  // Where the automaton can start afresh (from the root) without missing an
  // occurrence, at or after `at`, in a piece where nothing before `partial`
  // can begin one (the state at `at` stands for h[partial, at)). The window
  // skip of findEnd gives the end of an occurrence before whose start no
  // other one ends; none can start a pattern's length before that start, so
  // two lengths before the end the automaton starts afresh and finds the
  // match where it stood. With none in the piece, only the last bytes (fewer
  // than a pattern's length) can start one that goes on past its end.
  std::int64_t jump(const unsigned char* h, std::int64_t partial, std::int64_t at,
                    std::int64_t size) {
    const std::int64_t end = a_.findEnd(h, partial, size);
    const std::int64_t m = a_.maxLength();
    const std::int64_t restart = end < 0 ? size - m + 1 : end - 2 * m + 1;
    if (restart <= at) return at;
    state_ = Automaton::root();
    return restart;
  }

  // The automaton has just found a pattern ending at scanned_ - 1: list the
  // starts that could be the match's, earliest first.
  void startResolving() {
    const std::int32_t ending = a_.longestEnding(state_);
    candidates_.clear();
    for (State s = state_; a_.depth(s) >= ending; s = a_.fail(s)) candidates_.push_back(s);
    candidate_ = 0;
    resolving_ = true;
    beginCandidate();
  }

  void beginCandidate() {
    walk_ = candidates_[candidate_];
    walkAt_ = scanned_;
    bestLength_ = 0;
    bestPattern_ = -1;
    if (const std::int32_t p = a_.patternAt(walk_); p >= 0) {
      bestLength_ = a_.depth(walk_);
      bestPattern_ = p;
    }
  }

  // The byte at stream offset x, which lies in the pieces.
  unsigned char byteAt(std::int64_t x) {
    if (x < cursorStart_ || cursorPiece_ >= pieces_.size() || cursorBase_ != base_) {
      cursorPiece_ = 0;
      cursorStart_ = base_;
      cursorBase_ = base_;
    }
    while (x >= cursorStart_ + pieces_[cursorPiece_].size()) {
      cursorStart_ += pieces_[cursorPiece_].size();
      ++cursorPiece_;
    }
    return pieces_[cursorPiece_][x - cursorStart_];
  }

  // Extends the candidates in turn until one reaches a pattern's end.
  void resolve() {
    for (;;) {
      // Extend walk_ along the trie as far as the input allows.
      for (;;) {
        if (!a_.extendable(walk_)) break;  // no need to look further ahead
        if (walkAt_ == end_ && !readChunk()) break;
        if (walkAt_ == end_) continue;  // an empty chunk
        const State t = a_.next(walk_, byteAt(walkAt_));
        if (!a_.extends(walk_, t)) break;
        walk_ = t;
        ++walkAt_;
        if (const std::int32_t p = a_.patternAt(walk_); p >= 0) {
          bestLength_ = a_.depth(walk_);
          bestPattern_ = p;
        }
      }
      const State start = candidates_[candidate_];
      if (bestPattern_ >= 0) {
        const std::int64_t at = scanned_ - a_.depth(start);
        found_ = Found{at, bestLength_, bestPattern_};
        clearTo_ = at;
        resolving_ = false;
        return;
      }
      ++candidate_;  // the last candidate is a pattern itself: never past it
      beginCandidate();
    }
  }

  PatternSet set_;
  const Automaton& a_;
  InputStream<ByteString> in_;
  std::deque<ByteString> pieces_;  // the input read and not yet emitted
  std::int64_t base_ = 0;          // the stream offset of the first piece
  std::int64_t end_ = 0;           // the offset just past the last piece
  std::int64_t scanned_ = 0;       // the automaton has read up to here
  State state_ = Automaton::root();
  std::int64_t clearTo_ = 0;    // [base_, clearTo_) starts no match: NoMatch
  std::optional<Found> found_;  // the match that starts at clearTo_
  bool ended_ = false;          // the input has ended
  bool done_ = false;           // and everything read has been settled
  // While a match is settled: the starts to try, the one being tried, how far
  // its walk has gone and the longest pattern it has reached.
  bool resolving_ = false;
  std::vector<State> candidates_;
  std::size_t candidate_ = 0;
  State walk_ = Automaton::root();
  std::int64_t walkAt_ = 0;
  std::int64_t bestLength_ = 0;
  std::int32_t bestPattern_ = -1;
  // byteAt's place in the pieces.
  std::size_t cursorPiece_ = 0;
  std::int64_t cursorStart_ = 0;
  std::int64_t cursorBase_ = -1;
  std::vector<MatchInfo> pushedBack_;
};

}  // namespace

InputStream<MatchInfo> searchAny(PatternSet patterns, InputStream<ByteString> in) {
  return streamOver<MatchInfo>(std::make_shared<AnySearcher>(std::move(patterns), std::move(in)));
}

InputStream<MatchInfo> searchAny(std::vector<ByteString> patterns, InputStream<ByteString> in) {
  return searchAny(PatternSet(std::move(patterns)), std::move(in));
}

}  // namespace Pellam::Internal::Search
