// The search as a state machine, one emitted value per step.
//
// States: Start (nothing buffered: read at least n bytes), Scan (buffer H
// and a window start i in it), Done. Scanning H moves the window by the skip
// of the byte under its last position until it matches or runs past the end
// of H; then the boundary procedure reads just enough further input (N) to
// test the window, and either matches across the boundary, moves the window
// within H, or, once the window has left H, emits H (with the head of N that
// the window skipped) and goes on scanning N.
//
// Invariants: H holds no emitted byte; 0 <= i <= |H|; during a boundary test
// 0 <= L < n bytes of the window lie in H and M = n - L >= 1 bytes in N. N is
// empty outside a boundary test. Everything a step needs is kept in members,
// so a step interrupted by an exception of the input is simply run again.
#include <pellam/Internal/Search/Search.hpp>

#include "FirstOccurrence.hpp"

#include <pellam/Internal/Primitives.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Pellam::Internal::Search {

namespace {

class Searcher {
 public:
  Searcher(ByteString pattern, InputStream<ByteString> in)
      : pattern_(std::move(pattern)), n_(pattern_.size()), in_(std::move(in)) {
    skip_.fill(n_);
    for (std::int64_t k = 0; k + 1 < n_; ++k) skip_[pattern_[k]] = n_ - 1 - k;
  }

  std::optional<MatchInfo> read() {
    if (!pushedBack_.empty()) return pop(pushedBack_);
    if (pending_) return std::exchange(pending_, std::nullopt);
    return step();
  }
  void unRead(MatchInfo m) { pushedBack_.push_back(std::move(m)); }

 private:
  enum class Phase { Start, Scan, Done };

  static std::optional<MatchInfo> pop(std::vector<MatchInfo>& stack) {
    std::optional<MatchInfo> m(std::move(stack.back()));
    stack.pop_back();
    return m;
  }

  // Whole chunks until they hold at least k bytes (enough) or the input ends
  // (then fewer than k, possibly none), joined into one value. The chunks
  // gathered so far are kept in the object, so that an exception from the
  // input loses none of them and the next read goes on where it stopped.
  struct LookAhead {
    bool enough;
    ByteString bytes;
  };
  LookAhead lookAhead(std::int64_t k) {
    while (gatheredSize_ < k) {
      std::optional<ByteString> chunk = in_._read();
      if (!chunk) return {false, takeGathered()};
      gatheredSize_ += chunk->size();
      gathered_.push_back(std::move(*chunk));
    }
    return {true, takeGathered()};
  }
  ByteString takeGathered() {
    ByteString joined =
        gathered_.size() == 1 ? std::move(gathered_.front()) : ByteString::concat(gathered_);
    gathered_.clear();
    gatheredSize_ = 0;
    return joined;
  }

  // The rest of the input is all that is left to emit.
  std::optional<MatchInfo> finish(ByteString rest) {
    phase_ = Phase::Done;
    h_ = ByteString();
    next_ = ByteString();
    if (rest.empty()) return std::nullopt;
    return MatchInfo(NoMatch{std::move(rest)});
  }

  // A match with `before` ahead of it and `after` behind it; `after` becomes
  // the buffer to scan next.
  std::optional<MatchInfo> emitMatch(ByteString before, ByteString after) {
    h_ = std::move(after);
    i_ = 0;
    phase_ = Phase::Scan;
    if (before.empty()) return MatchInfo(Match{pattern_});
    pending_ = MatchInfo(Match{pattern_});
    return MatchInfo(NoMatch{std::move(before)});
  }

  std::optional<MatchInfo> step() {
    for (;;) {
      switch (phase_) {
        case Phase::Done:
          return std::nullopt;
        case Phase::Start: {
          LookAhead got = lookAhead(n_);
          if (!got.enough) return finish(std::move(got.bytes));
          h_ = std::move(got.bytes);
          i_ = 0;
          phase_ = Phase::Scan;
          break;
        }
        case Phase::Scan:
          if (h_.empty()) {
            phase_ = Phase::Start;
            break;
          }
          if (scan()) {
            ByteString before = h_.take(i_);
            ByteString after = std::move(h_).drop(i_ + n_);
            return emitMatch(std::move(before), std::move(after));
          }
          return boundary();
      }
    }
  }

  // Moves i_ to the first window of H that matches (true) or to the first
  // window that runs past the end of H (false), as the skip loop would: from
  // window start i, test the window, and if it does not match move on by the
  // skip of the byte under its last position.
  //
  // The skip loop never passes over a matching window (the skip of a byte is
  // its distance from its last place in the pattern, so no window it jumps
  // over can have that byte at the right place), so the window it stops at is
  // the leftmost occurrence, which a vector scan finds faster. Only when there
  // is none does the walk itself matter, for the window it ends at.
  bool scan() {
    const auto* h = reinterpret_cast<const unsigned char*>(h_.data());
    const std::int64_t size = h_.size();
    const auto* p = reinterpret_cast<const unsigned char*>(pattern_.data());
    if (const std::int64_t at = detail::firstOccurrence(h, size, i_, p, n_); at >= 0) {
      i_ = at;
      return true;
    }
    i_ = walkEnd(h, size, i_ + n_ - 1) - (n_ - 1);
    return false;
  }

  // The first position at or beyond `size` of the skip walk that starts with
  // the window ending at e, in a buffer where no window matches (so the walk
  // never stops early).
  //
  // Each step waits for two loads (the byte, then its skip), so one walk runs
  // at the latency of memory, not at its throughput. Long walks are cut into
  // four segments, walked side by side, each from its segment's start; two
  // walks that land on one position go on together from there, and they
  // soon do. So the walk of each later segment records its first kRecorded
  // positions, and the true walk, where it enters that segment, is stepped
  // until it lands on one of them (then it ends where that segment's walk
  // ends) or has passed them all (then it walks the segment itself).
  std::int64_t walkEnd(const unsigned char* h, std::int64_t size, std::int64_t e) {
    const auto step = [&](std::int64_t x) { return x + skip_[h[x]]; };
    constexpr int kWalks = 4;
    constexpr std::int64_t kRecorded = 512;
    const std::int64_t segment = (size - e) / kWalks;
    if (segment < 2048) {
      while (e < size) e = step(e);
      return e;
    }
    std::int64_t limit[kWalks];
    for (int j = 0; j < kWalks; ++j) limit[j] = j + 1 < kWalks ? e + (j + 1) * segment : size;
    std::int64_t a0 = e, a1 = limit[0], a2 = limit[1], a3 = limit[2];
    walkLog_.resize(3 * kRecorded);
    std::int64_t* log1 = walkLog_.data();
    std::int64_t* log2 = log1 + kRecorded;
    std::int64_t* log3 = log2 + kRecorded;
    std::int64_t logged[kWalks] = {0, 0, 0, 0};
    // Side by side while all four are inside their segments, the later three
    // recording their first positions.
    std::int64_t t = 0;
    for (; t < kRecorded && a0 < limit[0] && a1 < limit[1] && a2 < limit[2] && a3 < limit[3]; ++t) {
      log1[t] = a1;
      log2[t] = a2;
      log3[t] = a3;
      a0 = step(a0);
      a1 = step(a1);
      a2 = step(a2);
      a3 = step(a3);
    }
    logged[1] = logged[2] = logged[3] = t;
    while (a0 < limit[0] && a1 < limit[1] && a2 < limit[2] && a3 < limit[3]) {
      a0 = step(a0);
      a1 = step(a1);
      a2 = step(a2);
      a3 = step(a3);
    }
    std::int64_t* logs[kWalks] = {nullptr, log1, log2, log3};
    std::int64_t at[kWalks] = {a0, a1, a2, a3};
    for (int j = 0; j < kWalks; ++j) {
      while (at[j] < limit[j]) {
        if (j > 0 && logged[j] < kRecorded) logs[j][logged[j]++] = at[j];
        at[j] = step(at[j]);
      }
    }
    // Join: x is a position of the true walk at or beyond the start of
    // segment j.
    std::int64_t x = at[0];
    for (int j = 1; j < kWalks; ++j) {
      const std::int64_t* log = logs[j];
      std::int64_t k = 0;
      for (;;) {
        while (k < logged[j] && log[k] < x) ++k;
        if (k == logged[j]) {
          while (x < limit[j]) x = step(x);
          break;
        }
        if (log[k] == x) {
          x = at[j];
          break;
        }
        x = step(x);
      }
    }
    return x;
  }

  // The window starts at i_ in H and needs bytes beyond its end: N (next_)
  // is filled up to what the window needs, then tested against it.
  std::optional<MatchInfo> boundary() {
    for (;;) {
      const std::int64_t inH = h_.size() - i_;  // L
      const std::int64_t inN = n_ - inH;        // M
      if (next_.size() < inN) {
        LookAhead more = lookAhead(inN - next_.size());
        if (!more.enough) return finish(ByteString::concat({h_, next_, more.bytes}));
        next_ = ByteString::append(next_, more.bytes);
      }
      if (windowMatches(inH, inN)) {
        ByteString after = std::move(next_).drop(inN);
        return emitMatch(h_.take(i_), std::move(after));
      }
      const std::int64_t s = skip_[next_[inN - 1]];
      if (s >= inH) {
        // The window has left H: emit H and the head of N it skipped.
        const std::int64_t j = s - inH;
        ByteString run = ByteString::append(h_, next_.take(j));
        h_ = std::move(next_).drop(j);
        i_ = 0;
        return MatchInfo(NoMatch{std::move(run)});
      }
      i_ += s;
    }
  }

  // The pattern's tail against the head of N first, then its head against the
  // tail of H.
  bool windowMatches(std::int64_t inH, std::int64_t inN) const {
    const char* p = pattern_.data();
    return std::memcmp(p + inH, next_.data(), static_cast<std::size_t>(inN)) == 0 &&
           std::memcmp(p, h_.data() + i_, static_cast<std::size_t>(inH)) == 0;
  }

  const ByteString pattern_;
  const std::int64_t n_;
  std::array<std::int64_t, 256> skip_{};
  InputStream<ByteString> in_;
  Phase phase_ = Phase::Start;
  ByteString h_;
  std::int64_t i_ = 0;
  ByteString next_;                    // N: input beyond H that a straddling window needs
  std::vector<std::int64_t> walkLog_;  // positions recorded by walkEnd
  std::vector<ByteString> gathered_;
  std::int64_t gatheredSize_ = 0;
  std::optional<MatchInfo> pending_;  // a Match that follows the NoMatch just returned
  std::vector<MatchInfo> pushedBack_;
};

}  // namespace

InputStream<MatchInfo> search(ByteString pattern, InputStream<ByteString> in) {
  if (pattern.empty()) throw std::invalid_argument("search: empty pattern");
  return streamOver<MatchInfo>(std::make_shared<Searcher>(std::move(pattern), std::move(in)));
}

}  // namespace Pellam::Internal::Search
