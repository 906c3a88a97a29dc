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
// Buffering: producers and the reader meet at a one-slot mailbox. A producer
// reads one element, then waits until the mailbox takes it, so at most
// n + 1 elements (n sources) have been read and not yet delivered.
// Producers start reading at once, before the first read of the merge.
//
// Ownership and threads: the producer threads are detached. Each one holds
// its source and a shared reference to the mailbox, never to the merged
// stream, so the mailbox lives until the last producer has finished and no
// thread ever touches freed state. When the last copy of the merged stream is
// dropped, the mailbox is closed: producers waiting on it wake and finish at
// once, and a producer that is inside its source's read finishes as soon as
// that read returns (its element is discarded, and the source is not read
// again). A source whose read never returns keeps its thread; nothing can
// interrupt a read from outside. The merged stream is for one reading thread
// at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Concurrent/Mailbox.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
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

template <class T>
void runProducer(const std::shared_ptr<Mailbox<MergeItem<T>>>& mailbox,
                 const InputStream<T>& source) {
  while (!mailbox->closed()) {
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
      delivered = mailbox->put(std::move(*item));
    } catch (...) {
      // Moving the value into the mailbox failed: the reader gets that error.
      delivered = mailbox->put(MergeItem<T>(std::in_place_index<1>, std::current_exception()));
      ended = false;
    }
    if (!delivered || ended) return;
  }
}

// The reader's side. Only the reader counts the sources still running, so
// the count needs no lock of its own.
template <class T>
struct MergeReader {
  std::shared_ptr<Mailbox<MergeItem<T>>> mailbox;
  std::int64_t remaining;

  MergeReader(std::shared_ptr<Mailbox<MergeItem<T>>> box, std::int64_t sources)
      : mailbox(std::move(box)), remaining(sources) {}
  MergeReader(const MergeReader&) = delete;
  MergeReader& operator=(const MergeReader&) = delete;
  ~MergeReader() { mailbox->close(); }

  std::optional<T> read() {
    while (remaining > 0) {
      MergeItem<T> item = mailbox->take();
      switch (item.index()) {
        case 0:
          return std::optional<T>(std::move(std::get<0>(item)));
        case 1:
          std::rethrow_exception(std::get<1>(item));
        default:
          --remaining;
      }
    }
    return std::nullopt;
  }
};

}  // namespace detail

// Starts one producer thread per source at once (std::system_error if a
// thread cannot start) and returns the merged stream; the sources must not
// be used by anyone else from now on.
template <class T>
InputStream<T> concurrentMerge(std::vector<InputStream<T>> sources) {
  using Box = detail::Mailbox<detail::MergeItem<T>>;
  auto mailbox = std::make_shared<Box>();
  // Made first: if starting a thread fails, dropping the reader closes the
  // mailbox, so the producers already running finish.
  auto reader =
      std::make_shared<detail::MergeReader<T>>(mailbox, static_cast<std::int64_t>(sources.size()));
  for (InputStream<T>& source : sources) {
    std::thread([mailbox, source = std::move(source)] {
      detail::runProducer<T>(mailbox, source);
    }).detach();
  }
  return Internal::makeInputStream<T>([reader = std::move(reader)] { return reader->read(); });
}

}  // namespace Pellam::Concurrent

#pragma GCC visibility pop
