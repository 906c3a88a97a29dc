// Adversarial neighbours for stream transformers: sources that cut their
// bytes in awkward ways or fail at a chosen read, and sinks that fail at a
// chosen write.
//
// Every source here is a raw stream (no sticky end of its own) with a
// push-back stack, like the streams a transformer is usually given. A failing
// source or sink throws InjectedFault once, at the chosen call, and then goes
// on as if nothing had happened: nothing is lost on its side, so a test can
// check that the transformer above it loses or repeats nothing either.
//
// retrying(f) runs a read or write again after each InjectedFault, which is
// what a caller that recovers from a failing neighbour does.
#pragma once

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PellamTest {

struct InjectedFault : std::runtime_error {
  InjectedFault() : std::runtime_error("injected fault") {}
};

// ---- Cuttings -------------------------------------------------------------

// One chunk per byte.
inline std::vector<Pellam::ByteString> oneByteChunks(std::string_view bytes) {
  std::vector<Pellam::ByteString> out;
  for (char c : bytes) out.emplace_back(std::string_view(&c, 1));
  return out;
}

// Chunks of 1..maxChunk bytes, reproducible from the seed.
inline std::vector<Pellam::ByteString> randomChunks(std::string_view bytes, std::uint64_t seed,
                                                    std::size_t maxChunk = 64) {
  std::mt19937_64 rng(seed);
  std::vector<Pellam::ByteString> out;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(1 + rng() % maxChunk, bytes.size() - at);
    out.emplace_back(bytes.substr(at, n));
    at += n;
  }
  return out;
}

// The chunks with an empty chunk before each and after the last.
inline std::vector<Pellam::ByteString> withEmptyChunks(const std::vector<Pellam::ByteString>& chunks) {
  std::vector<Pellam::ByteString> out{Pellam::ByteString()};
  for (const auto& c : chunks) {
    out.push_back(c);
    out.emplace_back();
  }
  return out;
}

// ---- Sources --------------------------------------------------------------

// A source over values that throws InjectedFault at the reads chosen with
// failOnRead (1 = the first read ever made). Values pushed back come first.
template <class T>
class FaultySource {
 public:
  explicit FaultySource(std::vector<T> values) : state_(std::make_shared<State>()) {
    state_->values = std::move(values);
  }

  // The n-th read (counting every read, faulty ones included) throws.
  FaultySource& failOnRead(int n) {
    state_->failing.insert(n);
    return *this;
  }
  // The read that follows the first n values handed out throws.
  FaultySource& failAfterValues(std::size_t n) {
    state_->failAfter.insert(n);
    return *this;
  }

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
        [s](T x) { s->pushedBack.push_back(std::move(x)); });
  }

  int reads() const { return state_->reads; }
  int faults() const { return state_->faults; }
  // Values handed out from the list (push-backs not counted).
  std::size_t consumed() const { return state_->next; }

 private:
  struct State {
    std::vector<T> values;
    std::size_t next = 0;
    std::vector<T> pushedBack;
    std::set<int> failing;
    std::set<std::size_t> failAfter;
    int reads = 0;
    int faults = 0;
  };
  std::shared_ptr<State> state_;
};

// ---- Sinks ----------------------------------------------------------------

// A sink that records what it accepts and throws InjectedFault (accepting
// nothing) at the writes chosen with failOnWrite (1 = the first write ever).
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
  FaultySink& takesFailedWrites() {
    state_->takesFailed = true;
    return *this;
  }

  Pellam::OutputStream<T> stream() const {
    auto s = state_;
    return Pellam::OutputStream<T>([s](std::optional<T> v) {
      ++s->writes;
      if (s->failing.erase(s->writes) || (s->failFrom >= 0 && s->writes >= s->failFrom)) {
        ++s->faults;
        if (s->takesFailed) s->accepted.push_back(std::move(v));
        throw InjectedFault();
      }
      s->accepted.push_back(std::move(v));
    });
  }

  const std::vector<std::optional<T>>& accepted() const { return state_->accepted; }
  int writes() const { return state_->writes; }
  int faults() const { return state_->faults; }
  int ends() const {
    return static_cast<int>(std::count(state_->accepted.begin(), state_->accepted.end(), std::nullopt));
  }

 private:
  struct State {
    std::vector<std::optional<T>> accepted;
    std::set<int> failing;
    int failFrom = -1;
    bool takesFailed = false;
    int writes = 0;
    int faults = 0;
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

inline std::string joinBytes(const std::vector<Pellam::ByteString>& chunks) {
  std::string out;
  for (const auto& c : chunks) out.append(c.view());
  return out;
}

}  // namespace PellamTest
