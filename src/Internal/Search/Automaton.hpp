// The automaton of a pattern set: the trie of the patterns completed into a
// deterministic automaton over byte classes, each state standing for the
// longest suffix of the bytes read that is a prefix of some pattern.
//
// Bytes that occur in no pattern share one class; every other byte has a
// class of its own (under case folding, an upper-case letter shares the
// class of its lower-case one, and the patterns are folded). A state is kept
// premultiplied (its index times the number of classes), so a step is one
// add and one load; states are numbered so that those at which some pattern
// ends come last, and a step tells by one comparison whether it found one.
#pragma once

#include <pellam/ByteString/ByteString.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace Pellam::Internal::Search::detail {

class Automaton {
 public:
  using State = std::uint32_t;

  Automaton(std::vector<ByteString> patterns, bool caseless);

  const std::vector<ByteString>& patterns() const { return patterns_; }
  bool caseless() const { return caseless_; }
  std::int64_t maxLength() const { return maxLength_; }

  static constexpr State root() { return 0; }
  State next(State s, unsigned char b) const { return table_[s + classOf_[b]]; }
  // Some pattern ends at the last byte read.
  bool matches(State s) const { return s >= firstMatch_; }
  // The length of the bytes s stands for.
  std::int32_t depth(State s) const { return info_[s / classes_].depth; }
  // The longest proper suffix of those bytes that is a prefix of a pattern.
  State fail(State s) const { return info_[s / classes_].fail; }
  // The length of the longest pattern that is a suffix of them (0: none).
  std::int32_t longestEnding(State s) const { return info_[s / classes_].ending; }
  // The pattern that the bytes of s are exactly, or -1.
  std::int32_t patternAt(State s) const { return info_[s / classes_].pattern; }
  // Whether t extends s by one byte (a step along the trie, not a fallback).
  bool extends(State s, State t) const { return depth(t) == depth(s) + 1; }
  // Whether some pattern is longer than the bytes of s and begins with them.
  bool extendable(State s) const { return info_[s / classes_].extendable; }

  // Steps from *s over h[from, size), stopping after the first byte at which
  // a pattern ends: returns the position just past that byte, or size when
  // none does. *s is the state at the returned position.
  std::int64_t run(const unsigned char* h, std::int64_t from, std::int64_t size, State* s) const;

  // The end of an occurrence in h[from, size) before whose start no other
  // occurrence there ends (so it lies in the first line that holds one), or
  // -1 if none lies wholly there.
  std::int64_t findEnd(const unsigned char* h, std::int64_t from, std::int64_t size) const;
  // Whether findEnd skips along the text (rather than stepping this
  // automaton over every byte).
  bool skips() const { return window_ > 0; }

 private:
  struct Info {
    std::int32_t depth;
    std::int32_t ending;
    std::int32_t pattern;
    State fail;
    bool extendable;
  };
  std::int64_t runPlain(const unsigned char* h, std::int64_t at, std::int64_t size, State* s) const;
  std::int64_t runSkipping(const unsigned char* h, std::int64_t at, std::int64_t size,
                           State* s) const;
  std::int64_t findEndSkipping(const unsigned char* h, std::int64_t from, std::int64_t size) const;
  static std::uint32_t blockHash(const unsigned char* fold, const unsigned char* p) {
    const std::uint32_t block = (std::uint32_t{fold[p[0]]} << 16) |
                                (std::uint32_t{fold[p[1]]} << 8) | std::uint32_t{fold[p[2]]};
    return (block * 2654435761U) >> (32 - kHashBits);
  }
  // The first position at or after `at` that holds a byte leaving the root.
  std::int64_t nextStarter(const unsigned char* h, std::int64_t at, std::int64_t size) const;

  std::vector<ByteString> patterns_;
  bool caseless_;
  std::int64_t maxLength_ = 0;
  std::array<std::uint32_t, 256> classOf_{};
  std::uint32_t classes_ = 1;
  std::vector<State> table_;
  std::vector<Info> info_;
  State firstMatch_ = 0;
  // The bytes that leave the root, when there are at most four of them
  // (and at least one): a scan for them skips the bytes that cannot begin
  // a pattern.
  std::array<unsigned char, 4> starters_{};
  int starterCount_ = 0;
  // For findEnd, when every pattern has at least kBlock + 1 bytes and many
  // bytes can begin one: a window as long as the shortest pattern (at most
  // 64 bytes) moves along the text by how far its last three bytes (hashed)
  // are from the end of the first window-length bytes of any pattern; only
  // where that is 0 can an occurrence start at the window, and the trie is
  // walked from there. A hash collision only shortens a move.
  static constexpr int kBlock = 3;
  static constexpr int kHashBits = 16;
  std::int64_t window_ = 0;  // 0: no skipping
  std::vector<std::uint8_t> shift_;
  std::array<unsigned char, 256> fold_{};
};

}  // namespace Pellam::Internal::Search::detail
