// Streaming search for any of several fixed patterns at once: the sibling of
// search, with the same output shape. The input comes out as MatchInfo runs:
// each reported occurrence of one of the patterns as a Match, the bytes
// between occurrences as NoMatch values.
//
// Which occurrences are reported: scanning left to right from the start (and
// after each reported occurrence, from its end), the occurrence that starts
// leftmost; among the occurrences of several patterns that start at the
// same place, the longest. So occurrences never overlap, and with patterns
// "ab" and "abcd" the text "abcd" gives one Match "abcd", while with "bc"
// and "abcd" it gives Match "abcd" too (it starts first). Patterns that
// occur inside one another are fine; a pattern given twice counts once. An
// empty set of patterns matches nowhere: the input comes out as NoMatch runs.
//
// The Match holds the pattern that matched (the value given, sharing its
// storage; the first given of equal ones). Under ASCII case folding it holds
// the matched input bytes instead, so that in every case the bytes of the
// values, in order, are exactly the input bytes. A NoMatch is never empty;
// two may follow each other (where runs split depends on the chunking). Each
// NoMatch is a slice of one input chunk: nothing is copied but a Match that
// spans chunks under case folding.
//
// The matcher is one automaton over the pattern bytes, built once: each input
// byte costs one table step however many patterns there are (plus, when few
// bytes can begin a pattern, a vector scan for those). When every pattern is
// longer than three bytes and many bytes can begin one, a window skips along
// the text by blocks of three bytes, and the automaton runs only near the
// places where an occurrence may start. A match is found where
// it ends, then settled against the patterns that could start earlier or run
// longer, reading at most the length of the longest pattern ahead. The
// bytes held are those that could still start an occurrence (fewer than the
// longest pattern) plus the chunks they lie in.
//
// The result stream owns the automaton and the input stream; it is lazy
// (nothing is read until it is read) and for one thread at a time. Nothing
// is pushed back into the input. An exception of the input passes through
// the read that caused it; reading again goes on where it stopped.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Search/MatchInfo.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace Pellam::Internal::Search {

namespace detail {
class Automaton;
}

// A set of fixed byte strings compiled once into a matcher; cheap to copy
// (copies share the compiled form, which never changes) and safe to use from
// several threads at once. The automaton takes (states x classes x 4)
// bytes, where the states are at most the bytes of all patterns plus one and
// the classes the distinct pattern bytes plus one (100,000 patterns of 10
// printable bytes: some 350 MiB); a set that would need more than 1 GiB is
// refused.
class PatternSet {
 public:
  // Throws std::invalid_argument for an empty pattern (an empty occurrence
  // would be found at the same place for ever), std::length_error for a set
  // too large to tabulate. With asciiCaseless, the bytes A-Z and a-z match
  // each other; every other byte only itself.
  explicit PatternSet(std::vector<ByteString> patterns, bool asciiCaseless = false);

  // The patterns and the case folding it was made with.
  const std::vector<ByteString>& patterns() const;
  bool asciiCaseless() const;
  // The length of the longest pattern (0 for an empty set).
  std::int64_t maxLength() const;

  // The end (one past the last byte) of an occurrence in h[from, size)
  // before whose start no other occurrence there ends, or -1 when none lies
  // wholly there. The cheapest question: it tells whether any pattern occurs
  // and where the first line that holds one is, not which occurrence
  // searchAny would report.
  std::int64_t firstEnd(const char* h, std::int64_t size, std::int64_t from = 0) const;

  // The compiled form (for the search itself).
  const detail::Automaton& automaton() const { return *automaton_; }

 private:
  std::shared_ptr<const detail::Automaton> automaton_;
};

// The input as MatchInfo runs, the occurrences of the patterns chosen as
// said at the top of this file.
InputStream<MatchInfo> searchAny(PatternSet patterns, InputStream<ByteString> in);

// The same with the patterns compiled for this one stream; throws as
// PatternSet does, before anything is read.
InputStream<MatchInfo> searchAny(std::vector<ByteString> patterns, InputStream<ByteString> in);

}  // namespace Pellam::Internal::Search

#pragma GCC visibility pop
