// concurrentMerge: one input stream over several, each source read in a
// thread of its own, elements delivered in the order the threads manage to
// hand them over.
//
// Every element of every source comes exactly once; one source's elements
// keep their order. The merged stream ends when every source has ended. An
// exception thrown by a source's read reaches the reader as the same
// exception (rethrown from its std::exception_ptr), from the read that takes
// it; the merged stream stays usable and that source is read again. A merge
// of no sources is at its end at once.
//
// Buffering: each producer has a ring of kMergeLaneSlots slots of its own
// and reads on while its ring has room, so values cross between threads in
// runs, not one hand-over at a time; at most kMergeLaneSlots + 1 elements per
// source have been read and not yet delivered. A value is handed over as soon
// as it has been read: none waits for its ring to fill. Producers start
// reading at once, before the first read of the merge.
//
// Ownership and threads: the producer threads are detached. Each one holds
// its source and a shared reference to the merge's shared state, never to
// the merged stream, so that state lives until the last producer has
// finished and no thread ever touches freed state. When the last copy of the
// merged stream is dropped, the merge is closed: producers waiting for room
// wake and finish at once, and a producer that is inside its source's read
// finishes as soon as that read returns (its element is discarded, and the
// source is not read again). A source whose read never returns keeps its
// thread; nothing can interrupt a read from outside. The merged stream is
// for one reading thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Concurrent/MergeLane.hpp>
#include <pellam/Concurrent/SpinWait.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace Pellam::Concurrent {

namespace detail {

struct SourceEnded {};

// Index 0: a value; 1: a source's exception; 2: a source's end.
template <class T>
using MergeItem = std::variant<T, std::exception_ptr, SourceEnded>;

// What the producers and the reader share: one lane per source, the
// reader's sleep and the closed flag; and the reader's own place.
template <class T>
class MergeHub {
 public:
  using Item = MergeItem<T>;

  explicit MergeHub(std::size_t sources)
      : lanes_(sources), remaining_(static_cast<std::int64_t>(sources)) {
    for (auto& lane : lanes_) lane = std::make_unique<MergeLane<Item>>();
  }
  MergeHub(const MergeHub&) = delete;
  MergeHub& operator=(const MergeHub&) = delete;

  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }

  // Producer side: false, without putting, once the merge is closed.
  bool put(std::size_t source, Item&& item) {
    MergeLane<Item>& lane = *lanes_[source];
    while (!lane.hasRoom()) {
      if (closed()) return false;
      if (spinUntil([&] { return lane.hasRoom() || closed(); })) continue;
      lane.sleepForRoom(mutex_, [&] { return closed(); });
    }
    if (closed()) return false;
    lane.push(std::move(item));
    if (readerSleeping_.load(std::memory_order_seq_cst)) {
      { std::lock_guard lock(mutex_); }
      itemArrived_.notify_one();
    }
    return true;
  }

  // Reader side: the next value, or end of stream once every source has
  // ended; a source's exception is rethrown here. Waits while every lane is
  // empty. Lanes are read in turn, a run of at most a ring's worth from each,
  // so that a fast source cannot starve a slow one. Only the reader counts
  // the sources still running, so the count needs no lock of its own.
  std::optional<T> read() {
    while (remaining_ > 0) {
      MergeLane<Item>& lane = nextNonEmptyLane();
      Item& item = *lane.front();
      switch (item.index()) {
        case 0: {
          std::optional<T> value(std::move(std::get<0>(item)));  // a throw leaves it in the lane
          popFrom(lane);
          return value;
        }
        case 1: {
          std::exception_ptr error = std::get<1>(item);
          popFrom(lane);
          std::rethrow_exception(error);
        }
        default:
          popFrom(lane);
          --remaining_;
      }
    }
    return std::nullopt;
  }

  // Reader side, when the merged stream is dropped.
  void close() {
    closed_.store(true, std::memory_order_seq_cst);
    for (auto& lane : lanes_) lane->wakeForStop(mutex_);
  }

 private:
  MergeLane<Item>& nextNonEmptyLane() {
    for (;;) {
      if (MergeLane<Item>* lane = laneWithItem()) return *lane;
      if (spinUntil([&] { return anyAvailable(); })) continue;
      sleepUntilAvailable();
    }
  }

  MergeLane<Item>* laneWithItem() {
    for (std::size_t tried = 0; tried <= lanes_.size(); ++tried) {
      MergeLane<Item>& lane = *lanes_[current_];
      if (runLeft_ > 0 && lane.front()) return &lane;
      lane.wakeSpaceIfNeeded(mutex_, true);  // leaving it: its producer may go on
      current_ = current_ + 1 == lanes_.size() ? 0 : current_ + 1;
      runLeft_ = kMergeLaneSlots;
    }
    return nullptr;
  }

  void popFrom(MergeLane<Item>& lane) {
    lane.pop();
    --runLeft_;
    lane.wakeSpaceIfNeeded(mutex_, false);
  }

  bool anyAvailable() {
    for (auto& lane : lanes_)
      if (lane->front()) return true;
    return false;
  }

  bool anyAvailableForSleep() const {
    for (const auto& lane : lanes_)
      if (!lane->emptyForSleep()) return true;
    return false;
  }

  void sleepUntilAvailable() {
    std::unique_lock lock(mutex_);
    readerSleeping_.store(true, std::memory_order_seq_cst);
    itemArrived_.wait(lock, [&] { return anyAvailableForSleep(); });
    readerSleeping_.store(false, std::memory_order_relaxed);
  }

  std::vector<std::unique_ptr<MergeLane<Item>>> lanes_;
  // The reader's own: the lane it reads now and what is left of its run.
  std::size_t current_ = 0;
  std::int64_t remaining_;
  std::int64_t runLeft_ = kMergeLaneSlots;
  alignas(64) std::atomic<bool> readerSleeping_{false};
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::condition_variable itemArrived_;
};

template <class T>
void runProducer(const std::shared_ptr<MergeHub<T>>& hub, std::size_t lane,
                 const InputStream<T>& source) {
  while (!hub->closed()) {
    std::optional<MergeItem<T>> item;
    try {
      if (std::optional<T> x = source._read()) {
        item.emplace(std::in_place_index<0>, std::move(*x));
      } else {
        item.emplace(std::in_place_index<2>);
      }
    } catch (...) {
      item.emplace(std::in_place_index<1>, std::current_exception());
    }
    bool ended = item->index() == 2;
    bool delivered;
    try {
      delivered = hub->put(lane, std::move(*item));
    } catch (...) {
      // Moving the value into the lane failed: the reader gets that error.
      delivered = hub->put(lane, MergeItem<T>(std::in_place_index<1>, std::current_exception()));
      ended = false;
    }
    if (!delivered || ended) return;
  }
}

// Closes the merge when the last copy of the merged stream goes.
template <class T>
struct MergeReader {
  std::shared_ptr<MergeHub<T>> hub;

  explicit MergeReader(std::shared_ptr<MergeHub<T>> h) : hub(std::move(h)) {}
  MergeReader(const MergeReader&) = delete;
  MergeReader& operator=(const MergeReader&) = delete;
  ~MergeReader() { hub->close(); }
};

}  // namespace detail

// Starts one producer thread per source at once (std::system_error if a
// thread cannot start) and returns the merged stream; the sources must not
// be used by anyone else from now on.
template <class T>
InputStream<T> concurrentMerge(std::vector<InputStream<T>> sources) {
  auto hub = std::make_shared<detail::MergeHub<T>>(sources.size());
  // Made first: if starting a thread fails, dropping the reader closes the
  // merge, so the producers already running finish.
  auto reader = std::make_shared<detail::MergeReader<T>>(hub);
  for (std::size_t lane = 0; lane < sources.size(); ++lane) {
    std::thread([hub, lane, source = std::move(sources[lane])] {
      detail::runProducer<T>(hub, lane, source);
    }).detach();
  }
  return Internal::makeInputStream<T>([reader = std::move(reader)] { return reader->hub->read(); });
}

}  // namespace Pellam::Concurrent

#pragma GCC visibility pop
