// How a parser runs: synchronously while the input suffices, as a chain of
// suspended coroutine frames when it does not.
//
// Every parser node has start(ctx), which returns a Step: either a finished
// outcome (std::optional<T>: a value, or std::nullopt for a failure whose
// details are in the context) or a pending Task. A node first tries to finish
// on the bytes at hand; only when something below it needs more input does it
// package what it has done so far into a coroutine that continues from there.
// So a parse that fits in its input creates no frames at all, and one that
// suspends resumes exactly where it stopped: feeding input resumes the
// innermost waiting frame, and completions flow up the chain by symmetric
// transfer, never re-running the work already done.
//
// Coroutine frames come from the FramePool of the run the thread is executing
// (see ActiveRun).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <pellam/ByteString/ChunkCursor.hpp>
#include <pellam/Parse/detail/Context.hpp>
#include <utility>

// clang 14 cannot emit the function-type check of -fsanitize=function for
// the split parts of a coroutine ("cannot represent a difference across
// sections"); coroutines here opt out of that one check.
#if defined(__clang__)
#define PELLAM_COROUTINE [[clang::no_sanitize("function")]]
#else
#define PELLAM_COROUTINE
#endif

namespace Pellam::Parse::detail {

template <class T>
class Task;

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      std::coroutine_handle<> next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }

  static void* operator new(std::size_t n) { return FramePool::allocateForCurrentRun(n); }
  static void operator delete(void* p) noexcept { FramePool::deallocate(p); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> result;  // std::nullopt: the parser failed
  Task<T> get_return_object() noexcept;
  void return_value(std::optional<T> r) { result = std::move(r); }
};

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  explicit Task(Handle h) noexcept : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) h_.destroy();
  }

  bool valid() const noexcept { return static_cast<bool>(h_); }
  bool done() const noexcept { return h_.done(); }
  void resume() const { h_.resume(); }

  // Runs this task on behalf of `parent`, which is resumed when it finishes.
  std::coroutine_handle<> startFor(std::coroutine_handle<> parent) noexcept {
    h_.promise().continuation = parent;
    return h_;
  }
  // The outcome of a finished task; rethrows what escaped it.
  std::optional<T> take() {
    if (h_.promise().exception) std::rethrow_exception(h_.promise().exception);
    return std::move(h_.promise().result);
  }

 private:
  Handle h_;
};

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(Task<T>::Handle::from_promise(*this));
}

// The failure outcome, spelled out so that it cannot be mistaken for a
// successful std::nullopt value of an optional result type.
template <class T>
std::optional<T> failure() noexcept {
  return std::optional<T>();
}

template <class T>
class [[nodiscard]] Step {
 public:
  static Step ok(T v) { return Step(std::optional<T>(std::move(v))); }
  static Step failed() noexcept { return Step(std::optional<T>()); }
  static Step of(std::optional<T> r) noexcept { return Step(std::move(r)); }
  static Step pending(Task<T> t) noexcept { return Step(std::move(t)); }

  bool ready() const noexcept { return !task_.valid(); }
  // The outcome of a ready step.
  std::optional<T>& outcome() noexcept { return outcome_; }

  // Awaiting a step finishes it (without suspending when it is ready).
  bool await_ready() const noexcept { return ready(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept {
    return task_.startFor(parent);
  }
  std::optional<T> await_resume() { return ready() ? std::move(outcome_) : task_.take(); }

  Task<T>& task() noexcept { return task_; }

 private:
  explicit Step(std::optional<T> r) noexcept : outcome_(std::move(r)) {}
  explicit Step(Task<T> t) noexcept : task_(std::move(t)) {}
  std::optional<T> outcome_;
  Task<T> task_;
};

// Suspends the whole chain until the driver has more input (or knows there
// is none).
struct NeedInput {
  Context& c;
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> h) const noexcept {
    c.suspended = h;
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

// The short cut for parsers whose every value is decided byte by byte: a
// node that can, also runs as a plain function over the bytes of one chunk,
// with no context, no coroutine and no result object. Started at p, it
// answers
//   Done     the general run would give this value and stop at the
//            position returned, whatever input came after the chunk;
//   Failed   the general run would fail, whatever came after (only
//            alternatives look at this: it sends them to their right side);
//   Unknown  the answer depends on what comes after the chunk (or on
//            something this path does not model): run the general way.
// A step that is not Done gives back p as it was.
//
// Nodes say at construction what they can do (fastKind). Pure nodes call
// none of the caller's functions but byte predicates, which may be called
// again on the same byte anyway. A node that calls the caller's functions
// (a map) calls them only on its way to Done, after the last byte of the
// whole value is read: it sits at the end of a sequence, never before
// another part. So the bytes of the value are known before any such call,
// and in.commit tells the caller so first (a driver that has the chunk on
// loan from a stream ends the loan there, so that the caller's function
// may use the stream).
enum class FastKind : unsigned char { None, Pure, Calls };
enum class Fast : unsigned char { Done, Failed, Unknown };

// The position goes from step to step in registers, with the answer.
struct FastStep {
  const unsigned char* p;
  Fast r;
};

// What a node's fast run is, where a node above may run it inline instead
// of calling it: a skip of ASCII white space (skipSpace), or a decimal
// integer without or with a sign (decimal, signed_ over decimal).
enum class FastShape : unsigned char { Other, SkipSpace, Decimal, SignedDecimal };

// ASCII white space: space, \t, \n, \v, \f, \r.
inline bool isAsciiSpace(unsigned char b) noexcept { return b == ' ' || (b >= '\t' && b <= '\r'); }

// The first byte at or after p that is not white space, or end.
inline const unsigned char* skipAsciiSpace(const unsigned char* p,
                                           const unsigned char* end) noexcept {
  while (p != end && isAsciiSpace(*p)) ++p;
  return p;
}

// The loan of the chunk a fast run reads, from the stream it lies in (the
// stream adapter's look through a ChunkCursor): ended once, when the run
// has its value's last byte, by taking the bytes the run used out of the
// stream. The end is inline, so that the per-value path of a stream of
// values has no call in it; it may throw (a stream that does not lend
// pushes back what is left), and then the run ends with that exception.
struct FastLoan {
  Internal::ChunkCursor* cursor;
  const unsigned char* from;  // the chunk's first byte
  std::int64_t* consumed;     // counts the bytes taken

  [[gnu::always_inline]] void end(const unsigned char* at) {
    *consumed += at - from;
    cursor->consume(at - from);
  }
};

struct FastInput {
  const unsigned char* end;
  const ByteString* chunk;   // the bytes before end lie in it
  FastLoan* loan = nullptr;  // ended by the first commit, or never if null

  // The value ends at `at`: the loan, if any, ends (before a node calls
  // the caller's functions, which may use the stream).
  [[gnu::always_inline]] void commit(const unsigned char* at) {
    if (loan) std::exchange(loan, nullptr)->end(at);
  }
  std::int64_t offset(const unsigned char* at) const noexcept {
    return at - reinterpret_cast<const unsigned char*>(chunk->data());
  }
};

inline FastKind fastSequence(FastKind first, FastKind second) noexcept {
  if (first != FastKind::Pure) return FastKind::None;
  return second;
}
inline FastKind fastEither(FastKind a, FastKind b) noexcept {
  if (a == FastKind::None || b == FastKind::None) return FastKind::None;
  return a == FastKind::Calls || b == FastKind::Calls ? FastKind::Calls : FastKind::Pure;
}

template <class T>
struct Node {
  virtual ~Node() = default;
  virtual Step<T> start(Context& c) const = 0;
  // Only called when fastKind is not None.
  virtual FastStep runFast(const unsigned char* p, FastInput&, std::optional<T>&) const {
    return {p, Fast::Unknown};
  }
  // The fast run of skipSpace followed by this node, for a sequence that
  // starts with skipSpace: one call instead of two, and a node that knows
  // what it runs may do it all inline. Only called when fastKind is not
  // None, and on a fastVia node (a run that goes on past the white space
  // stands inside the chunk, as the end guard asks).
  virtual FastStep runFastAfterSpace(const unsigned char* const from, FastInput& in,
                                     std::optional<T>& out) const {
    const unsigned char* const p = skipAsciiSpace(from, in.end);
    if (p == in.end) return {from, Fast::Unknown};
    FastStep s = runFast(p, in, out);
    if (s.r != Fast::Done) s.p = from;
    return s;
  }
  FastKind fastKind = FastKind::None;
  FastShape fastShape = FastShape::Other;
  // Whether the fast run is Failed wherever bytes remain and Unknown at the
  // chunk's end (a parser of the end of input), so that an alternative can
  // skip it.
  bool fastOnlyAtEnd = false;
  // The node whose fast run this one's is, once the chunk's end is ruled
  // out where fastEndGuard says so: a choice whose first side is a parser of
  // the end only forwards to its second, and a sequence calls that directly.
  const Node* fastVia = this;
  bool fastEndGuard = false;
  // For a sequence skipSpace >> b: b's fastVia, whose runFastAfterSpace is
  // this node's fast run (a caller may go there directly); null otherwise.
  const Node* fastAfterSpace = nullptr;
};

template <class T>
using NodePtr = std::shared_ptr<const Node<T>>;

}  // namespace Pellam::Parse::detail

#pragma GCC visibility pop
