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
  // window that runs past the end of H (false).
  bool scan() {
    const auto* h = reinterpret_cast<const unsigned char*>(h_.data());
    const auto* p = reinterpret_cast<const unsigned char*>(pattern_.data());
    const std::int64_t size = h_.size();
    const std::int64_t last = n_ - 1;
    const unsigned char lastByte = p[last];
    std::int64_t e = i_ + last;
    while (e < size) {
      const unsigned char b = h[e];
      if (b == lastByte && std::memcmp(h + e - last, p, static_cast<std::size_t>(last)) == 0) {
        i_ = e - last;
        return true;
      }
      e += skip_[b];
    }
    i_ = e - last;
    return false;
  }

  // The window starts at i_ in H and needs bytes beyond its end: N (next_)
  // is filled up to what the window needs, then tested against it.
  std::optional<MatchInfo> boundary() {
    for (;;) {
      const std::int64_t inH = h_.size() - i_;  // L
      const std::int64_t inN = n_ - inH;         // M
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
  ByteString next_;  // N: input beyond H that a straddling window needs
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
