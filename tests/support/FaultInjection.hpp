// The tests' one family of neighbours for stream transformers: a source
// over a list of values and a sink that records what it accepts, each of
// which can be told to fail, and which count how they are used.
//
// FaultySource is a raw stream (built directly from its two operations, no
// sticky end of its own) over a list with a push-back stack, like the
// streams a transformer is usually given. After the list is used up it keeps
// answering std::nullopt and keeps counting, so a test can see whether a
// wrapper asks it again. FaultySink records every write it accepts, absent
// ones (ends of stream) included.
//
// A failure throws InjectedFault, at the chosen call only, and then the
// neighbour goes on as if nothing had happened: nothing is lost on its side,
// so a test can check that the transformer above it loses or repeats
// nothing either. retrying(f) runs a read or write again after each
// InjectedFault, which is what a caller that recovers from a failing
// neighbour does.
//
// Probes.hpp gives the same two under the names ProbeSource and ProbeSink;
// Chunking.hpp (included) has the ways of cutting bytes into chunks and
// Draining.hpp (included) the loops that read a stream to its end.
#pragma once

#include "support/Chunking.hpp"
#include "support/Draining.hpp"

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace PellamTest {

struct InjectedFault : std::runtime_error {
  InjectedFault() : std::runtime_error("injected fault") {}
};

// ---- Sources --------------------------------------------------------------

// A source over values that throws InjectedFault at the reads chosen with
// failOnRead or failAfterValues. Values pushed back come first.
template <class T>
class FaultySource {
 public:
  explicit FaultySource(std::vector<T> values = {}) : state_(std::make_shared<State>()) {
    state_->values = std::move(values);
  }

  // The n-th read from now on (1 = the next one; counting every read,
  // faulty ones included) throws.
  FaultySource& failOnRead(int n) {
    state_->failing.insert(state_->reads + n);
    return *this;
  }
  // The read that follows the first n values handed out throws.
  FaultySource& failAfterValues(std::size_t n) {
    state_->failAfter.insert(n);
    return *this;
  }

  // Every stream given shares the one list, push-back stack and counters.
  Pellam::InputStream<T> stream() const {
    auto s = state_;
    return Pellam::InputStream<T>(
        [s]() -> std::optional<T> {
          ++s->reads;
          if (s->failing.erase(s->reads) || s->failAfter.erase(s->next)) {
            ++s->faults;
            throw InjectedFault();
          }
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

  int reads() const { return state_->reads; }
  int unReads() const { return state_->unReads; }
  int faults() const { return state_->faults; }
  // Values handed out from the list (push-backs not counted).
  std::size_t consumed() const { return state_->next; }
  // What was pushed back and not read again, the next to be read last.
  const std::vector<T>& pushedBack() const { return state_->pushedBack; }

 private:
  struct State {
    std::vector<T> values;
    std::size_t next = 0;
    std::vector<T> pushedBack;
    std::set<int> failing;
    std::set<std::size_t> failAfter;
    int reads = 0;
    int unReads = 0;
    int faults = 0;
  };
  std::shared_ptr<State> state_;
};

// ---- Sinks ----------------------------------------------------------------

// A sink that records what it accepts and throws InjectedFault (accepting
// nothing) at the writes chosen with failOnWrite (1 = the first write ever),
// failFrom, failOn (a value) or failOnEnd.
// With takesFailedWrites() a failing write records its value before it
// throws: the sink of a layer that keeps the library's rule, for which the
// write that threw has taken its value (so it must never be offered again).
template <class T>
class FaultySink {
 public:
  FaultySink() : state_(std::make_shared<State>()) {}

  FaultySink& failOnWrite(int n) {
    state_->failing.insert(n);
    return *this;
  }
  // Every write from the n-th on fails, until failOnWrite or heal.
  FaultySink& failFrom(int n) {
    state_->failFrom = n;
    return *this;
  }
  FaultySink& heal() {
    state_->failFrom = -1;
    return *this;
  }
  // Every write of a value equal to x fails, until the next failOn.
  FaultySink& failOn(T x) requires std::equality_comparable<T> {
    state_->failOn = std::move(x);
    return *this;
  }
  // Every end of stream written fails.
  FaultySink& failOnEnd() {
    state_->failOnEnd = true;
    return *this;
  }
  FaultySink& takesFailedWrites() {
    state_->takesFailed = true;
    return *this;
  }

  // Every stream given records into the one log.
  Pellam::OutputStream<T> stream() const {
    auto s = state_;
    return Pellam::OutputStream<T>([s](std::optional<T> v) {
      ++s->writes;
      if (s->failing.erase(s->writes) || (s->failFrom >= 0 && s->writes >= s->failFrom) ||
          (v ? s->failsOn(*v) : s->failOnEnd)) {
        ++s->faults;
        if (s->takesFailed) s->accepted.push_back(std::move(v));
        throw InjectedFault();
      }
      s->accepted.push_back(std::move(v));
    });
  }

  const std::vector<std::optional<T>>& accepted() const { return state_->accepted; }
  const std::vector<std::optional<T>>& log() const { return state_->accepted; }
  int writes() const { return state_->writes; }
  int faults() const { return state_->faults; }
  int ends() const {
    return static_cast<int>(
        std::count(state_->accepted.begin(), state_->accepted.end(), std::nullopt));
  }

 private:
  struct State {
    std::vector<std::optional<T>> accepted;
    std::set<int> failing;
    int failFrom = -1;
    std::optional<T> failOn;
    bool failOnEnd = false;
    bool takesFailed = false;
    int writes = 0;
    int faults = 0;
    bool failsOn(const T& v) const {
      if constexpr (std::equality_comparable<T>) {
        return failOn && *failOn == v;
      } else {
        return false;
      }
    }
  };
  std::shared_ptr<State> state_;
};

// The bytes of the present chunks a byte sink accepted.
inline std::string acceptedBytes(const FaultySink<Pellam::ByteString>& sink) {
  std::string out;
  for (const auto& c : sink.accepted()) {
    if (c) out.append(c->view());
  }
  return out;
}

// ---- Recovery -------------------------------------------------------------

// Calls f until it returns without InjectedFault (at most `attempts` times).
template <class F>
auto retrying(F&& f, int attempts = 1000) -> decltype(f()) {
  for (int i = 1;; ++i) {
    try {
      return f();
    } catch (const InjectedFault&) {
      if (i >= attempts) throw;
    }
  }
}

// Reads s to its end, reading again after each injected fault.
template <class T>
std::vector<T> drainRetrying(const Pellam::InputStream<T>& s, std::size_t limit = 1 << 20) {
  std::vector<T> out;
  while (out.size() < limit) {
    std::optional<T> x = retrying([&] { return s._read(); });
    if (!x) break;
    out.push_back(std::move(*x));
  }
  return out;
}

}  // namespace PellamTest
