// The state behind sinks that turn one written value into several writes to
// `out` (intersperse, unlines, unwords).
//
// When out throws, the write that threw has taken its value: what of it out
// has not been offered yet (the value after its separator, the line feed
// after a line) is offered first by the next write, and an end of stream
// whose passing on failed is completed by the next write (whose value is
// ignored, as after any end). Nothing is offered twice, except end of
// stream: while out's write of it throws, each later write offers it again,
// so that a layer below that took it can complete it.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Stream.hpp>

#include <deque>
#include <optional>
#include <utility>

namespace Pellam::Combinators::detail {

template <class A>
struct SeparatorSink {
  OutputStream<A> out;
  std::deque<A> due;  // taken, not yet offered
  bool closed = false;
  bool endDue = false;
  bool endFailed = false;  // out threw on end of stream: it may have work left

  explicit SeparatorSink(OutputStream<A> o) : out(std::move(o)) {}

  // Settles what is due; true when the value v is to be written now.
  bool begin(const std::optional<A>& v) {
    if (closed && !endDue) {
      if (endFailed) passEnd();  // lets out complete the end it took
      return false;
    }
    if (!v) closed = endDue = true;
    if (!endDue) return true;
    drain();
    endDue = false;
    passEnd();
    return false;
  }
  void passEnd() {
    endFailed = true;
    out._write(std::nullopt);
    endFailed = false;
  }
  // a then b, after what is due.
  void write(A a, A b) {
    due.push_back(std::move(a));
    due.push_back(std::move(b));
    drain();
  }
  // a, after what is due.
  void write(A a) {
    due.push_back(std::move(a));
    drain();
  }
  void drain() {
    while (!due.empty()) {
      A x = std::move(due.front());
      due.pop_front();  // taken by out even if its write throws
      out._write(std::optional<A>(std::move(x)));
    }
  }
};

}  // namespace Pellam::Combinators::detail

#pragma GCC visibility pop
