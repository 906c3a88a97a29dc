// Test probes: a source and a sink that record how they are used.
//
// ProbeSource is a raw stream (built directly from its two operations, no
// sticky end of its own) over a list of values with a push-back stack. After
// the list is used up it keeps answering std::nullopt and keeps counting, so
// a test can see whether a wrapper asks it again. It can be told to throw on
// a given read.
//
// ProbeSink records every write it receives, absent ones included, and can
// be told to throw on a given value or on the end of stream.
#pragma once

#include <pellam/Internal/Stream.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace PellamTest {

struct ProbeFailure : std::runtime_error {
  ProbeFailure() : std::runtime_error("probe failure") {}
};

template <class T>
class ProbeSource {
 public:
  explicit ProbeSource(std::vector<T> values = {}) : state_(std::make_shared<State>()) {
    state_->values = std::move(values);
    auto s = state_;
    stream_.emplace(
        [s]() -> std::optional<T> {
          ++s->reads;
          if (s->reads == s->failAtRead) throw ProbeFailure();
          if (!s->pushedBack.empty()) {
            T x = std::move(s->pushedBack.back());
            s->pushedBack.pop_back();
            return x;
          }
          if (s->next == s->values.size()) return std::nullopt;
          return s->values[s->next++];
        },
        [s](T x) {
          ++s->unReads;
          s->pushedBack.push_back(std::move(x));
        });
  }

  const Pellam::InputStream<T>& stream() const { return *stream_; }
  int reads() const { return state_->reads; }
  int unReads() const { return state_->unReads; }
  // Values handed out from the list (push-backs not counted).
  std::size_t consumed() const { return state_->next; }
  const std::vector<T>& pushedBack() const { return state_->pushedBack; }
  // Makes the n-th read from now on (1 = the next one) throw ProbeFailure.
  void failOnRead(int n) { state_->failAtRead = state_->reads + n; }

 private:
  struct State {
    std::vector<T> values;
    std::size_t next = 0;
    std::vector<T> pushedBack;
    int reads = 0;
    int unReads = 0;
    int failAtRead = -1;
  };
  std::shared_ptr<State> state_;
  std::optional<Pellam::InputStream<T>> stream_;
};

template <class T>
class ProbeSink {
 public:
  ProbeSink() : state_(std::make_shared<State>()) {
    auto s = state_;
    stream_.emplace([s](std::optional<T> v) {
      if (v ? s->failOn == v : s->failOnEnd) throw ProbeFailure();
      s->log.push_back(std::move(v));
    });
  }

  const Pellam::OutputStream<T>& stream() const { return *stream_; }
  const std::vector<std::optional<T>>& log() const { return state_->log; }
  void failOn(T x) { state_->failOn = std::move(x); }
  void failOnEnd() { state_->failOnEnd = true; }

 private:
  struct State {
    std::vector<std::optional<T>> log;
    std::optional<T> failOn;
    bool failOnEnd = false;
  };
  std::shared_ptr<State> state_;
  std::optional<Pellam::OutputStream<T>> stream_;
};

// Reads until end of stream, or at most `limit` values.
template <class T>
std::vector<T> drain(const Pellam::InputStream<T>& s, std::size_t limit = 1000) {
  std::vector<T> out;
  while (out.size() < limit) {
    std::optional<T> x = s._read();
    if (!x) break;
    out.push_back(std::move(*x));
  }
  return out;
}

// The values of a sink log, with std::nullopt for each end of stream.
template <class... T>
std::vector<std::optional<int>> logOf(T... xs) {
  return {std::optional<int>(xs)...};
}

}  // namespace PellamTest
