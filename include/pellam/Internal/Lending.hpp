// The hook by which the module of an element type lets its streams lend
// their elements in place (the byte-string module does, for chunks: a reader
// may look at a chunk where the stream keeps it and take part of it). The
// core knows no element type: it asks LendingOf<T> for
//   Lender              the interface a read action carries: a stream's
//                       state that derives from it lends (NoLender: none)
//   Latched<Derived>    the base of the state of a stream made by
//                       makeInputStream (Derived): it keeps the push-back
//                       list (pushBack, hasPushedBack, popPushedBack) and may
//                       lend from it; Derived offers produceNext(), the next
//                       value of its producer or std::nullopt at the end
// and, optionally, a static lockingInputStream(InputStream<T>) for the
// locking wrapper of such streams. A module specialises LendingOf for its
// type in the header that defines the type, so that every user of the type
// sees it.
#pragma once
#pragma GCC visibility push(default)

#include <utility>
#include <vector>

namespace Pellam::detail {

struct NoLender {};

// A push-back list that lends nothing; back() is read first.
template <class T>
class PushBackList {
 protected:
  bool hasPushedBack() const noexcept { return !list_.empty(); }
  T popPushedBack() {
    T x = std::move(list_.back());
    list_.pop_back();
    return x;
  }
  void pushBack(T x) { list_.push_back(std::move(x)); }

 private:
  std::vector<T> list_;
};

template <class T>
struct LendingOf {
  using Lender = NoLender;
  template <class Derived>
  using Latched = PushBackList<T>;
};

}  // namespace Pellam::detail

#pragma GCC visibility pop
