// Conversions between streams and in-memory lists (std::vector).
//
// fromList reads a list in order; toList, outputToList and listOutputStream
// collect values into a list; writeList writes one; chunkList groups a
// stream into lists of a fixed size and concatLists flattens them again.
//
// Ownership: fromList owns its list; a collecting sink and its result action
// share the accumulator, which lives as long as either does.
//
// Threads: the accumulator of listOutputStream sits behind a mutex, so its
// result action may run in another thread than the writes. The streams
// themselves are for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/Generator.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Pellam::List {

// The values of xs in order; values pushed back come first, also after the end.
template <class T>
InputStream<T> fromList(std::vector<T> xs) {
  return Internal::makeInputStream<T>(
      [xs = std::move(xs), next = std::size_t{0}]() mutable -> std::optional<T> {
        if (next == xs.size()) {
          // The list is used up; let its storage go.
          xs = std::vector<T>();
          next = 0;
          return std::nullopt;
        }
        return std::optional<T>(std::move(xs[next++]));
      });
}

// A sink that collects what is written, and an action that takes what was
// collected since its previous call (and resets the collection).
template <class T>
std::pair<OutputStream<T>, Internal::Function<std::vector<T>()>> listOutputStream() {
  struct Accumulator {
    std::mutex mutex;
    std::vector<T> values;
  };
  auto acc = std::make_shared<Accumulator>();
  auto out = Internal::makeOutputStream<T>([acc](std::optional<T> v) {
    if (!v) return;
    std::lock_guard lock(acc->mutex);
    acc->values.push_back(std::move(*v));
  });
  Internal::Function<std::vector<T>()> take = [acc] {
    std::lock_guard lock(acc->mutex);
    return std::exchange(acc->values, std::vector<T>());
  };
  return {std::move(out), std::move(take)};
}

// Runs f on a collecting sink and returns what it wrote before its end of stream.
template <class T, class F>
std::vector<T> outputToList(F f) {
  auto [out, take] = listOutputStream<T>();
  f(out);
  return take();
}

// Every value of s up to its end, in memory; if a read throws, the values
// read so far are lost.
template <class T>
std::vector<T> toList(const InputStream<T>& s) {
  auto [out, take] = listOutputStream<T>();
  Internal::connect(s, out);
  return take();
}

// Writes each value as present, in order; never writes end of stream.
template <class T>
void writeList(const std::vector<T>& xs, const OutputStream<T>& out) {
  for (const T& x : xs) out._write(x);
}

// Groups s into lists of n values (the last may be shorter, never empty).
// Each read of the result reads at most n values of s and nothing beyond.
// n < 1 throws std::invalid_argument("chunkList: bad size: <n>") at the call.
template <class T>
InputStream<std::vector<T>> chunkList(std::int64_t n, InputStream<T> s) {
  if (n <= 0) throw std::invalid_argument("chunkList: bad size: " + std::to_string(n));
  return Internal::makeInputStream<std::vector<T>>(
      [n, s = std::move(s), sourceEnded = false]() mutable -> std::optional<std::vector<T>> {
        std::vector<T> chunk;
        // After s has ended, the short last chunk was the final one.
        while (!sourceEnded && static_cast<std::int64_t>(chunk.size()) < n) {
          std::optional<T> x = s._read();
          if (!x) {
            sourceEnded = true;
            break;
          }
          chunk.push_back(std::move(*x));
        }
        if (chunk.empty()) return std::nullopt;
        return chunk;
      });
}

// The values of each list in turn; the next list is read only when the
// previous one is used up.
template <class T>
InputStream<T> concatLists(InputStream<std::vector<T>> s) {
  return Internal::makeInputStream<T>([s = std::move(s), current = std::vector<T>(),
                                       next = std::size_t{0}]() mutable -> std::optional<T> {
    while (next == current.size()) {
      std::optional<std::vector<T>> list = s._read();
      if (!list) return std::nullopt;
      current = std::move(*list);
      next = 0;
    }
    return std::optional<T>(std::move(current[next++]));
  });
}

}  // namespace Pellam::List

#pragma GCC visibility pop
