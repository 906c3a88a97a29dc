#include "Automaton.hpp"

#include <pellam/Internal/Search/SearchAny.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PELLAM_SEARCH_ANY_X86 1
#endif

namespace Pellam::Internal::Search::detail {

namespace {

unsigned char fold(unsigned char b, bool caseless) {
  return caseless && b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

}  // namespace

Automaton::Automaton(std::vector<ByteString> patterns, bool caseless)
    : patterns_(std::move(patterns)), caseless_(caseless) {
  // Classes: one per distinct (folded) pattern byte, class 0 for the rest.
  std::array<bool, 256> used{};
  for (const ByteString& p : patterns_) {
    if (p.empty()) throw std::invalid_argument("searchAny: empty pattern");
    for (std::int64_t i = 0; i < p.size(); ++i) used[fold(p[i], caseless_)] = true;
    maxLength_ = std::max(maxLength_, p.size());
  }
  for (std::size_t b = 0; b < 256; ++b) {
    if (used[b]) classOf_[b] = classes_++;
  }
  if (caseless_) {
    for (std::size_t b = 'A'; b <= 'Z'; ++b) classOf_[b] = classOf_[b + ('a' - 'A')];
  }
  const std::uint32_t c = classes_;

  // The trie, in node indices (not yet premultiplied); kNone: no child.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> child(c, kNone);
  std::vector<Info> info{{0, 0, -1, 0, false}};
  for (std::size_t k = 0; k < patterns_.size(); ++k) {
    const ByteString& p = patterns_[k];
    std::uint32_t node = 0;
    for (std::int64_t i = 0; i < p.size(); ++i) {
      const std::uint32_t cls = classOf_[fold(p[i], caseless_)];
      std::uint32_t& slot = child[static_cast<std::size_t>(node) * c + cls];
      if (slot == kNone) {
        const std::size_t fresh = info.size();
        // At most 2^28 table entries (1 GiB), well inside the range of State.
        if (static_cast<std::uint64_t>(fresh + 1) * c > (std::uint64_t{1} << 28)) {
          throw std::length_error("searchAny: too many pattern bytes");
        }
        slot = static_cast<std::uint32_t>(fresh);  // before the resize below moves the table
        info.push_back({static_cast<std::int32_t>(i + 1), 0, -1, 0, false});
        info[static_cast<std::size_t>(node)].extendable = true;
        child.resize(child.size() + c, kNone);
      }
      node = child[static_cast<std::size_t>(node) * c + cls];
    }
    if (info[static_cast<std::size_t>(node)].pattern < 0) {
      info[static_cast<std::size_t>(node)].pattern = static_cast<std::int32_t>(k);
      info[static_cast<std::size_t>(node)].ending = static_cast<std::int32_t>(p.size());
    }
  }

  // Breadth first: each node's fallback is known before its children's, and
  // a missing child is the fallback's step.
  const std::size_t n = info.size();
  std::vector<std::uint32_t> order;
  order.reserve(n);
  order.push_back(0);
  for (std::uint32_t cls = 0; cls < c; ++cls) {
    std::uint32_t& slot = child[cls];
    if (slot == kNone) {
      slot = 0;
    } else {
      info[static_cast<std::size_t>(slot)].fail = 0;
      order.push_back(slot);
    }
  }
  for (std::size_t at = 1; at < order.size(); ++at) {
    const auto u = static_cast<std::size_t>(order[at]);
    const auto f = static_cast<std::size_t>(info[u].fail);
    if (info[u].ending == 0) info[u].ending = info[f].ending;
    for (std::uint32_t cls = 0; cls < c; ++cls) {
      std::uint32_t& slot = child[u * c + cls];
      if (slot == kNone) {
        slot = child[f * c + cls];
      } else {
        info[static_cast<std::size_t>(slot)].fail = static_cast<State>(child[f * c + cls]);
        order.push_back(slot);
      }
    }
  }

  // Renumber: the states where no pattern ends first (the root among them,
  // as 0), then the others; premultiply.
  std::vector<State> id(n);
  State next = 0;
  for (std::size_t u = 0; u < n; ++u) {
    if (info[u].ending == 0) id[u] = next++;
  }
  firstMatch_ = next * c;
  for (std::size_t u = 0; u < n; ++u) {
    if (info[u].ending != 0) id[u] = next++;
  }
  info_.resize(n);
  for (std::size_t u = 0; u < n; ++u) {
    Info moved = info[u];
    moved.fail = id[moved.fail] * c;
    info_[id[u]] = moved;
  }
  // The table in place (it is the largest thing here): each entry renamed,
  // then each row moved to its new place along the cycles of the renaming.
  for (std::uint32_t& target : child) target = id[target] * c;
  std::vector<std::uint32_t> from(n);  // the old row of each new place
  for (std::size_t u = 0; u < n; ++u) from[id[u]] = static_cast<std::uint32_t>(u);
  std::vector<bool> placed(n, false);
  std::vector<std::uint32_t> row(c);
  for (std::size_t start = 0; start < n; ++start) {
    if (placed[start]) continue;
    std::copy_n(child.begin() + static_cast<std::ptrdiff_t>(start * c), c, row.begin());
    std::size_t at = start;
    for (;;) {
      placed[at] = true;
      const std::size_t source = from[at];
      if (source == start) {
        std::copy_n(row.begin(), c, child.begin() + static_cast<std::ptrdiff_t>(at * c));
        break;
      }
      std::copy_n(child.begin() + static_cast<std::ptrdiff_t>(source * c), c,
                  child.begin() + static_cast<std::ptrdiff_t>(at * c));
      at = source;
    }
  }
  table_ = std::move(child);

  for (std::size_t b = 0; b < 256; ++b) {
    if (table_[classOf_[b]] == root()) continue;
    if (starterCount_ == 4) {
      starterCount_ = 0;  // too many to be worth a scan
      break;
    }
    starters_[static_cast<std::size_t>(starterCount_++)] = static_cast<unsigned char>(b);
  }

  std::int64_t shortest = maxLength_;
  for (const ByteString& p : patterns_) shortest = std::min(shortest, p.size());
  if (starterCount_ == 0 && shortest > kBlock) {
    window_ = std::min<std::int64_t>(shortest, 64);
    for (std::size_t b = 0; b < 256; ++b) fold_[b] = fold(static_cast<unsigned char>(b), caseless_);
    shift_.assign(std::size_t{1} << kHashBits, static_cast<std::uint8_t>(window_ - kBlock + 1));
    for (const ByteString& p : patterns_) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(p.data());
      for (std::int64_t j = kBlock - 1; j < window_; ++j) {
        std::uint8_t& s = shift_[blockHash(fold_.data(), bytes + j - (kBlock - 1))];
        s = std::min(s, static_cast<std::uint8_t>(window_ - 1 - j));
      }
    }
  }
}

std::int64_t Automaton::findEnd(const unsigned char* h, std::int64_t from,
                                std::int64_t size) const {
  if (window_ > 0) return findEndSkipping(h, from, size);
  State s = root();
  const std::int64_t at = run(h, from, size, &s);
  return matches(s) ? at : -1;
}

std::int64_t Automaton::findEndSkipping(const unsigned char* h, std::int64_t from,
                                        std::int64_t size) const {
  const std::int64_t m = window_;
  const std::uint8_t* shift = shift_.data();
  const unsigned char* fold = fold_.data();
  for (std::int64_t end = from + m - 1; end < size;) {
    if (const std::uint8_t s = shift[blockHash(fold, h + end - (kBlock - 1))]; s != 0) {
      end += s;
      continue;
    }
    // Some pattern's first m bytes may be the window's: walk the trie from
    // its start; the first pattern end reached is an occurrence.
    State st = root();
    for (std::int64_t x = end - m + 1; x < size; ++x) {
      const State t = next(st, h[x]);
      if (!extends(st, t)) break;
      st = t;
      if (patternAt(st) >= 0) return x + 1;
    }
    ++end;
  }
  return -1;
}

std::int64_t Automaton::run(const unsigned char* h, std::int64_t from, std::int64_t size,
                            State* s) const {
  return starterCount_ > 0 ? runSkipping(h, from, size, s) : runPlain(h, from, size, s);
}

std::int64_t Automaton::runPlain(const unsigned char* h, std::int64_t at, std::int64_t size,
                                 State* s) const {
  const State* table = table_.data();
  const std::uint32_t* classOf = classOf_.data();
  const State firstMatch = firstMatch_;
  State state = *s;
  // Four steps a round, each still tested: the test is a compare that is
  // almost never taken, the steps a chain of loads.
  for (; at + 4 <= size; at += 4) {
    state = table[state + classOf[h[at]]];
    if (state >= firstMatch) {
      *s = state;
      return at + 1;
    }
    state = table[state + classOf[h[at + 1]]];
    if (state >= firstMatch) {
      *s = state;
      return at + 2;
    }
    state = table[state + classOf[h[at + 2]]];
    if (state >= firstMatch) {
      *s = state;
      return at + 3;
    }
    state = table[state + classOf[h[at + 3]]];
    if (state >= firstMatch) {
      *s = state;
      return at + 4;
    }
  }
  for (; at < size; ++at) {
    state = table[state + classOf[h[at]]];
    if (state >= firstMatch) {
      *s = state;
      return at + 1;
    }
  }
  *s = state;
  return size;
}

std::int64_t Automaton::runSkipping(const unsigned char* h, std::int64_t at, std::int64_t size,
                                    State* s) const {
  const State* table = table_.data();
  const std::uint32_t* classOf = classOf_.data();
  const State firstMatch = firstMatch_;
  State state = *s;
  while (at < size) {
    if (state == root()) {
      at = nextStarter(h, at, size);
      if (at == size) break;
    }
    state = table[state + classOf[h[at++]]];
    if (state >= firstMatch) {
      *s = state;
      return at;
    }
  }
  *s = state;
  return size;
}

std::int64_t Automaton::nextStarter(const unsigned char* h, std::int64_t at,
                                    std::int64_t size) const {
  if (starterCount_ == 1) {
    const void* hit = std::memchr(h + at, starters_[0], static_cast<std::size_t>(size - at));
    return hit ? static_cast<const unsigned char*>(hit) - h : size;
  }
#if PELLAM_SEARCH_ANY_X86
  __m128i want[4];
  for (int k = 0; k < 4; ++k) {
    want[k] = _mm_set1_epi8(
        static_cast<char>(starters_[static_cast<std::size_t>(k < starterCount_ ? k : 0)]));
  }
  for (; at + 16 <= size; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at));
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, want[0]), _mm_cmpeq_epi8(block, want[1])),
                     _mm_or_si128(_mm_cmpeq_epi8(block, want[2]), _mm_cmpeq_epi8(block, want[3])));
    if (const int mask = _mm_movemask_epi8(any); mask != 0)
      return at + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; at < size; ++at) {
    if (table_[classOf_[h[at]]] != root()) return at;
  }
  return size;
}

}  // namespace Pellam::Internal::Search::detail

namespace Pellam::Internal::Search {

PatternSet::PatternSet(std::vector<ByteString> patterns, bool asciiCaseless)
    : automaton_(std::make_shared<const detail::Automaton>(std::move(patterns), asciiCaseless)) {}

const std::vector<ByteString>& PatternSet::patterns() const { return automaton_->patterns(); }
bool PatternSet::asciiCaseless() const { return automaton_->caseless(); }
std::int64_t PatternSet::maxLength() const { return automaton_->maxLength(); }

std::int64_t PatternSet::firstEnd(const char* h, std::int64_t size, std::int64_t from) const {
  return automaton_->findEnd(reinterpret_cast<const unsigned char*>(h), from, size);
}

}  // namespace Pellam::Internal::Search
