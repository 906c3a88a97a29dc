// The hook by which the module of an element type lets its sinks take
// values inline, in the writer's own code, without the erased call of a
// write (the builder module does: a small builder is rendered straight into
// the free room of the builder stream's buffer). The core knows no element
// type: it asks WriteWindowOf<T> for
//   Window              the part of a sink's state that a write action
//                       carries: a state that derives from it takes values
//                       inline (NoWindow: no sink of T does)
//   put(window, value)  takes `value` inline and returns true, or returns
//                       false having changed nothing the sink relies on (the
//                       write then goes to the sink the usual way, erased);
//                       reads the value only, and does not throw
// A module specialises WriteWindowOf for its type in the header that defines
// the type, so that every user of the type sees it.
//
// The window lives in the sink's state and is used from the thread that
// writes; a state that keeps one must keep it consistent with the rest of
// the state at every return of its write (closing it where a value must go
// the slow way).
#pragma once
#pragma GCC visibility push(default)

namespace Pellam::detail {

struct NoWindow {};

template <class T>
struct WriteWindowOf {
  using Window = NoWindow;
};

}  // namespace Pellam::detail

#pragma GCC visibility pop
