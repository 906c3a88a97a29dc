// The callable types of the stream fields `_read`, `_unRead` and `_write`.
//
// Each holds one shared callable and a plain function pointer that runs it:
// a call is a single indirect call, and copying is a reference-count bump, so
// every copy of a stream calls the same callable with the same state.
//
// Why not std::function: a type-erased call that returns std::optional<T> by
// value makes the caller reload the optional the callee has just stored,
// which stalls on store forwarding (about 8 ns per call on the reference
// machine). Here nothing optional crosses the erased call: a read returns
// its "present" flag in a register and constructs the value in a slot of the
// caller's frame, and a write passes a pointer to the value (null for end of
// stream). The call operators are inline, so a chain of stages costs about
// one indirect call per stage.
//
// A default-constructed or moved-from action is empty; calling it throws
// std::bad_function_call.
//
// A read action over a state object that lends its chunks (LendsChunks:
// peekChunk, consumeChunk, leaveChunk) also carries the table of those three
// operations, so that a reader which uses part of a chunk and leaves the rest
// in the stream can do so in place (ChunkCursor.hpp has the protocol).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Internal/ThreadAwareMutex.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pellam {
template <class T>
class InputStream;
}  // namespace Pellam

namespace Pellam::detail {

// A value that can be cut like a chunk of bytes: its size, and the slices
// before and after a position.
template <class T>
concept SliceableChunk = requires(const T& c, T&& r, std::int64_t n) {
  { c.size() } -> std::convertible_to<std::int64_t>;
  { c.take(n) } -> std::same_as<T>;
  { std::move(r).drop(n) } -> std::same_as<T>;
};

// The operations of a state object that lends the next chunk of its stream
// in place (the contract is ChunkCursor's, in ChunkCursor.hpp):
//   peekChunk()            the next chunk, held by the state; null at the end
//   consumeChunk(n, taken) ends the look: the first n bytes leave the stream
//                          (moved into *taken unless it is null)
//   leaveChunk()           ends the look, nothing taken
template <class State, class T>
concept LendsChunks = SliceableChunk<T> && requires(State& s, std::int64_t n, T* taken) {
  { s.peekChunk() } -> std::same_as<const T*>;
  s.consumeChunk(n, taken);
  s.leaveChunk();
};

// A lending state that keeps the chunks it lends on a list of its own
// (lentChunks(): a vector whose back() is the next chunk a read returns; a
// peek puts the produced chunk there when the list is empty) and whose
// consume and leave do nothing but cut or pop back(): the cursor then does
// those itself, inline, and calls the state only to produce a chunk. This is
// what keeps the cost of a look to a few instructions on the streams made by
// makeInputStream.
template <class State, class T>
concept LendsFromList = LendsChunks<State, T> && requires(State& s) {
  { s.lentChunks() } -> std::same_as<std::vector<T>*>;
};

// The consume of a LendsFromList state, for whoever does it (the state, a
// cursor, a locking wrapper): the first n bytes of the list's back() leave
// it, moved into *taken unless that is null; a chunk with no byte left is
// popped. Inline: it sits on the per-line path of the splitters.
template <SliceableChunk T>
[[gnu::always_inline]] inline void consumeListTop(std::vector<T>& list, std::int64_t n,
                                                  T* taken) noexcept {
  T& top = list.back();
  if (n >= static_cast<std::int64_t>(top.size())) {
    if (taken) *taken = std::move(top);
    list.pop_back();
    return;
  }
  if (taken) *taken = top.take(n);
  if constexpr (requires { top.removePrefix(n); }) {
    top.removePrefix(n);  // n < size: only the start moves
  } else {
    top = std::move(top).drop(n);
  }
}

// A LendsFromList state whose list is shared by threads under a mutex
// (lentChunksLock(); a locking wrapper's): a look on the list holds that
// mutex from peek to consume or leave, and so does a look that peekChunk
// began. The list may be null (the wrapped stream keeps none).
template <class State, class T>
concept LendsFromLockedList = LendsFromList<State, T> && requires(State& s) {
  { s.lentChunksLock() } -> std::same_as<Pellam::Internal::ThreadAwareMutex*>;
};

// A lending state behind a lock of its own (a locking wrapper) may also be
// held over several looks, so that a reader whose piece spans chunks takes
// it in one step for the other threads:
//   holdChunks()     takes the lock (and holds any locked stream below it)
//                    and returns the stream to look at until the release;
//                    nothing else locks it meanwhile
//   releaseChunks()  ends the hold
template <class State, class T>
concept HoldsChunks = requires(State& s) {
  { s.holdChunks() } -> std::same_as<const Pellam::InputStream<T>*>;
  s.releaseChunks();
};

// The operations as plain functions over the erased state; hold and release
// are null for a state that cannot be held.
template <class T>
struct LendingOps {
  const T* (*peek)(void* self);
  void (*consume)(void* self, std::int64_t n, T* taken);
  void (*leave)(void* self);
  const Pellam::InputStream<T>* (*hold)(void* self);
  void (*release)(void* self);
};

template <class T, class State>
inline constexpr LendingOps<T> lendingOpsOf{
    [](void* self) -> const T* { return static_cast<State*>(self)->peekChunk(); },
    [](void* self, std::int64_t n, T* taken) { static_cast<State*>(self)->consumeChunk(n, taken); },
    [](void* self) { static_cast<State*>(self)->leaveChunk(); },
    [] {
      if constexpr (HoldsChunks<State, T>) {
        return +[](void* self) { return static_cast<State*>(self)->holdChunks(); };
      } else {
        return static_cast<const Pellam::InputStream<T>* (*)(void*)>(nullptr);
      }
    }(),
    [] {
      if constexpr (HoldsChunks<State, T>) {
        return +[](void* self) { static_cast<State*>(self)->releaseChunks(); };
      } else {
        return static_cast<void (*)(void*)>(nullptr);
      }
    }(),
};

// Storage common to the three actions: the shared callable (or state object)
// and the function that runs it. `Derived::empty` is the function of an
// empty action; a moved-from action gets it.
template <class Derived, class Call>
class ErasedAction {
 public:
  explicit operator bool() const noexcept { return self_ != nullptr; }

 protected:
  ErasedAction() noexcept : call_(&Derived::empty) {}
  ErasedAction(std::shared_ptr<void> self, Call call, const void* lending = nullptr,
               void* lentList = nullptr,
               Pellam::Internal::ThreadAwareMutex* lentLock = nullptr) noexcept
      : self_(std::move(self)),
        call_(call),
        lending_(lending),
        lentList_(lentList),
        lentLock_(lentLock) {}

  ErasedAction(const ErasedAction&) = default;
  ErasedAction& operator=(const ErasedAction&) = default;
  ErasedAction(ErasedAction&& other) noexcept
      : self_(std::move(other.self_)),
        call_(std::exchange(other.call_, &Derived::empty)),
        lending_(std::exchange(other.lending_, nullptr)),
        lentList_(std::exchange(other.lentList_, nullptr)),
        lentLock_(std::exchange(other.lentLock_, nullptr)) {}
  ErasedAction& operator=(ErasedAction&& other) noexcept {
    if (this != &other) {
      self_ = std::move(other.self_);
      call_ = std::exchange(other.call_, &Derived::empty);
      lending_ = std::exchange(other.lending_, nullptr);
      lentList_ = std::exchange(other.lentList_, nullptr);
      lentLock_ = std::exchange(other.lentLock_, nullptr);
    }
    return *this;
  }
  ~ErasedAction() = default;

  std::shared_ptr<void> self_;
  Call call_;
  const void* lending_ = nullptr;  // a LendingOps<T> table for self_, or null
  void* lentList_ = nullptr;       // the std::vector<T> of a LendsFromList state, or null
  Pellam::Internal::ThreadAwareMutex* lentLock_ = nullptr;  // that list's mutex, if it has one
};

// Uninitialised room for one T in the caller's frame; a read constructs the
// value in it, and the caller destroys it after taking the value out.
template <class T>
union ValueSlot {
  ValueSlot() noexcept {}
  ~ValueSlot() {}
  T value;
};

template <class T>
struct DestroyOnExit {
  T* value;
  ~DestroyOnExit() { std::destroy_at(value); }
};

template <class F, class Self>
concept ForeignCallable = !std::is_same_v<std::remove_cvref_t<F>, Self>;

// std::optional<T>(): the read operation.
template <class T>
class ReadAction : public ErasedAction<ReadAction<T>, bool (*)(void*, void*)> {
  // Returns whether a value came; if so, it has been constructed in the slot.
  using Call = bool (*)(void*, void*);
  using Base = ErasedAction<ReadAction, Call>;
  friend Base;

 public:
  ReadAction() noexcept = default;

  template <class F>
  requires ForeignCallable<F, ReadAction> && std::is_invocable_r_v < std::optional<T>,
      std::decay_t<F>
  & > ReadAction(F&& f)  // NOLINT(google-explicit-constructor): any callable is a read action
      : Base(std::make_shared<std::decay_t<F>>(std::forward<F>(f)),
             &callFunction<std::decay_t<F>>) {}

  // Runs `state->read()` on an object shared with other actions; if the
  // object lends its chunks, the action carries that too.
  template <class State>
  static ReadAction over(std::shared_ptr<State> state) {
    const void* lending = nullptr;
    void* list = nullptr;
    Pellam::Internal::ThreadAwareMutex* lock = nullptr;
    if constexpr (LendsChunks<State, T>) lending = &lendingOpsOf<T, State>;
    if constexpr (LendsFromList<State, T>) list = state->lentChunks();
    if constexpr (LendsFromLockedList<State, T>) lock = state->lentChunksLock();
    return ReadAction(std::move(state), &callState<State>, lending, list, lock);
  }

  // The chunk-lending operations of this action's state, or null; they run
  // on lendingState().
  const LendingOps<T>* lendingOps() const noexcept {
    return static_cast<const LendingOps<T>*>(this->lending_);
  }
  void* lendingState() const noexcept { return this->self_.get(); }
  // The list of a state that lends from one (LendsFromList), or null.
  std::vector<T>* lentChunks() const noexcept {
    return static_cast<std::vector<T>*>(this->lentList_);
  }
  // The mutex a look on that list holds (LendsFromLockedList), or null.
  Pellam::Internal::ThreadAwareMutex* lentChunksLock() const noexcept { return this->lentLock_; }

  std::optional<T> operator()() const {
    ValueSlot<T> slot;
    if (!this->call_(this->self_.get(), &slot)) return std::nullopt;
    DestroyOnExit<T> destroy{&slot.value};
    return std::optional<T>(std::move(slot.value));
  }

 private:
  ReadAction(std::shared_ptr<void> self, Call call, const void* lending = nullptr,
             void* lentList = nullptr,
             Pellam::Internal::ThreadAwareMutex* lentLock = nullptr) noexcept
      : Base(std::move(self), call, lending, lentList, lentLock) {}

  static bool put(std::optional<T>&& x, void* slot) {
    if (!x) return false;
    std::construct_at(&static_cast<ValueSlot<T>*>(slot)->value, std::move(*x));
    return true;
  }
  template <class F>
  static bool callFunction(void* self, void* slot) {
    return put((*static_cast<F*>(self))(), slot);
  }
  // A state with `bool readInto(T* room)` constructs the value in the
  // caller's slot itself (no optional in between); any other is read().
  template <class State>
  static bool callState(void* self, void* slot) {
    if constexpr (requires(State & s, T * room) {
                    { s.readInto(room) } -> std::same_as<bool>;
                  }) {
      return static_cast<State*>(self)->readInto(&static_cast<ValueSlot<T>*>(slot)->value);
    } else {
      return put(static_cast<State*>(self)->read(), slot);
    }
  }
  static bool empty(void*, void*) { throw std::bad_function_call(); }
};

// void(T): the push-back operation.
template <class T>
class UnReadAction : public ErasedAction<UnReadAction<T>, void (*)(void*, T&)> {
  using Call = void (*)(void*, T&);
  using Base = ErasedAction<UnReadAction, Call>;
  friend Base;

 public:
  UnReadAction() noexcept = default;

  template <class F>
  requires ForeignCallable<F, UnReadAction> && std::is_invocable_v < std::decay_t<F>
  &, T > UnReadAction(F&& f)  // NOLINT(google-explicit-constructor)
      : Base(std::make_shared<std::decay_t<F>>(std::forward<F>(f)),
             &callFunction<std::decay_t<F>>) {}

  // Runs `state->unRead(x)` on an object shared with other actions.
  template <class State>
  static UnReadAction over(std::shared_ptr<State> state) {
    return UnReadAction(std::move(state), &callState<State>);
  }

  void operator()(T x) const { this->call_(this->self_.get(), x); }

 private:
  UnReadAction(std::shared_ptr<void> self, Call call) noexcept : Base(std::move(self), call) {}

  template <class F>
  static void callFunction(void* self, T& x) {
    (*static_cast<F*>(self))(std::move(x));
  }
  template <class State>
  static void callState(void* self, T& x) {
    static_cast<State*>(self)->unRead(std::move(x));
  }
  static void empty(void*, T&) { throw std::bad_function_call(); }
};

// void(std::optional<T>): the write operation.
template <class T>
class WriteAction : public ErasedAction<WriteAction<T>, void (*)(void*, T*)> {
  // The value to write, moved from by the callee; null for end of stream.
  using Call = void (*)(void*, T*);
  using Base = ErasedAction<WriteAction, Call>;
  friend Base;

 public:
  WriteAction() noexcept = default;

  template <class F>
  requires ForeignCallable<F, WriteAction> && std::is_invocable_v < std::decay_t<F>
  &, std::optional < T >> WriteAction(F&& f)  // NOLINT(google-explicit-constructor)
      : Base(std::make_shared<std::decay_t<F>>(std::forward<F>(f)),
             &callFunction<std::decay_t<F>>) {}

  // Runs `state->write(v)` on an object shared with other actions.
  template <class State>
  static WriteAction over(std::shared_ptr<State> state) {
    return WriteAction(std::move(state), &callState<State>);
  }

  void operator()(std::optional<T> v) const { this->call_(this->self_.get(), v ? &*v : nullptr); }
  // A value of T itself goes to the callee without an optional in between:
  // a temporary is moved from where it is, anything else is copied first.
  template <class U>
  requires std::same_as<std::remove_cvref_t<U>, T>
  void operator()(U&& v) const {
    if constexpr (std::is_lvalue_reference_v<U> || std::is_const_v<std::remove_reference_t<U>>) {
      T copy(v);
      this->call_(this->self_.get(), &copy);
    } else {
      this->call_(this->self_.get(), &v);
    }
  }
  // End of stream without materialising an empty optional (which also keeps
  // g++ 12 from warning about the moved-from payload of a std::nullopt).
  void operator()(std::nullopt_t) const { this->call_(this->self_.get(), nullptr); }

 private:
  WriteAction(std::shared_ptr<void> self, Call call) noexcept : Base(std::move(self), call) {}

  static std::optional<T> take(T* v) { return v ? std::optional<T>(std::move(*v)) : std::nullopt; }
  template <class F>
  static void callFunction(void* self, T* v) {
    (*static_cast<F*>(self))(take(v));
  }
  // A state with `void writeFrom(T* v)` (null: end of stream) takes the
  // value where it is, moving from it or reading it in place; any other is
  // given write(std::optional<T>).
  template <class State>
  static void callState(void* self, T* v) {
    if constexpr (requires(State & s, T * value) { s.writeFrom(value); }) {
      static_cast<State*>(self)->writeFrom(v);
    } else {
      static_cast<State*>(self)->write(take(v));
    }
  }
  static void empty(void*, T*) { throw std::bad_function_call(); }
};

}  // namespace Pellam::detail

#pragma GCC visibility pop
