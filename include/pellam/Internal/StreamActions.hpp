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
// A read action over a state object that lends its values in place (one
// that derives from the Lender of LendingOf<T>, Lending.hpp) also carries that
// lender, so that a reader which uses part of a chunk and leaves the rest in
// the stream can do so where the chunk lies (for byte streams, ChunkCursor).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Internal/Lending.hpp>
#include <pellam/Internal/WriteWindow.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pellam::detail {

// Throws std::bad_function_call: the call of an empty action. Out of line,
// so that this header does without <functional>.
[[noreturn]] void throwEmptyAction();

// Storage common to the three actions: the shared callable (or state object)
// and the function that runs it. `Derived::empty` is the function of an
// empty action; a moved-from action gets it.
template <class Derived, class Call>
class ErasedAction {
 public:
  explicit operator bool() const noexcept { return self_ != nullptr; }

 protected:
  ErasedAction() noexcept : call_(&Derived::empty) {}
  ErasedAction(std::shared_ptr<void> self, Call call) noexcept
      : self_(std::move(self)), call_(call) {}

  ErasedAction(const ErasedAction&) = default;
  ErasedAction& operator=(const ErasedAction&) = default;
  ErasedAction(ErasedAction&& other) noexcept
      : self_(std::move(other.self_)), call_(std::exchange(other.call_, &Derived::empty)) {}
  ErasedAction& operator=(ErasedAction&& other) noexcept {
    if (this != &other) {
      self_ = std::move(other.self_);
      call_ = std::exchange(other.call_, &Derived::empty);
    }
    return *this;
  }
  ~ErasedAction() = default;

  std::shared_ptr<void> self_;
  Call call_;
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
class ReadAction : public ErasedAction<ReadAction<T>, bool (*)(void*, ValueSlot<T>*)> {
  // Returns whether a value came; if so, it has been constructed in the slot.
  using Call = bool (*)(void*, ValueSlot<T>*);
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

  // The lender of values in place that a state may derive from.
  using Lender = typename LendingOf<T>::Lender;

  ReadAction(const ReadAction&) = default;
  ReadAction& operator=(const ReadAction&) = default;
  ReadAction(ReadAction&& other) noexcept
      : Base(std::move(other)), lender_(std::exchange(other.lender_, nullptr)) {}
  ReadAction& operator=(ReadAction&& other) noexcept {
    if (this != &other) {
      lender_ = std::exchange(other.lender_, nullptr);
      Base::operator=(std::move(other));
    }
    return *this;
  }
  ~ReadAction() = default;

  // Runs `state->read()` on an object shared with other actions; if the
  // object lends, the action carries its lender too.
  template <class State>
  static ReadAction over(std::shared_ptr<State> state) {
    Lender* lender = nullptr;
    if constexpr (std::is_base_of_v<Lender, State>) lender = state.get();
    return ReadAction(std::move(state), &callState<State>, lender);
  }

  // The lender of this action's state, or null.
  Lender* lender() const noexcept { return lender_; }

  std::optional<T> operator()() const {
    ValueSlot<T> slot;
    if (!this->call_(this->self_.get(), &slot)) return std::nullopt;
    DestroyOnExit<T> destroy{&slot.value};
    return std::optional<T>(std::move(slot.value));
  }

 private:
  ReadAction(std::shared_ptr<void> self, Call call, Lender* lender) noexcept
      : Base(std::move(self), call), lender_(lender) {}

  static bool put(std::optional<T>&& x, ValueSlot<T>* slot) {
    if (!x) return false;
    std::construct_at(&slot->value, std::move(*x));
    return true;
  }
  template <class F>
  static bool callFunction(void* callee, ValueSlot<T>* slot) {
    return put((*static_cast<F*>(callee))(), slot);
  }
  // A state with `bool readInto(T* room)` constructs the value in the
  // caller's slot itself (no optional in between); any other is read().
  template <class State>
  static bool callState(void* callee, ValueSlot<T>* slot) {
    if constexpr (requires(State & s, T * room) {
                    { s.readInto(room) } -> std::same_as<bool>;
                  }) {
      return static_cast<State*>(callee)->readInto(&slot->value);
    } else {
      return put(static_cast<State*>(callee)->read(), slot);
    }
  }
  static bool empty(void*, ValueSlot<T>*) { throwEmptyAction(); }

  Lender* lender_ = nullptr;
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
  static void callFunction(void* callee, T& x) {
    (*static_cast<F*>(callee))(std::move(x));
  }
  template <class State>
  static void callState(void* callee, T& x) {
    static_cast<State*>(callee)->unRead(std::move(x));
  }
  static void empty(void*, T&) { throwEmptyAction(); }
};

// The window a write action carries, or nothing where T has none.
template <class Window>
struct WindowRef {
  Window* window = nullptr;
};
template <>
struct WindowRef<NoWindow> {};

// void(std::optional<T>): the write operation.
template <class T>
class WriteAction : public ErasedAction<WriteAction<T>, void (*)(void*, T*)> {
  // The value to write, moved from by the callee; null for end of stream.
  using Call = void (*)(void*, T*);
  using Base = ErasedAction<WriteAction, Call>;
  friend Base;

 public:
  // The window for values in place that a state may derive from.
  using Window = typename WriteWindowOf<T>::Window;

  WriteAction() noexcept = default;

  template <class F>
  requires ForeignCallable<F, WriteAction> && std::is_invocable_v < std::decay_t<F>
  &, std::optional < T >> WriteAction(F&& f)  // NOLINT(google-explicit-constructor)
      : Base(std::make_shared<std::decay_t<F>>(std::forward<F>(f)),
             &callFunction<std::decay_t<F>>) {}

  WriteAction(const WriteAction&) = default;
  WriteAction& operator=(const WriteAction&) = default;
  WriteAction(WriteAction&& other) noexcept
      : Base(std::move(other)), window_(std::exchange(other.window_, {})) {}
  WriteAction& operator=(WriteAction&& other) noexcept {
    if (this != &other) {
      window_ = std::exchange(other.window_, {});
      Base::operator=(std::move(other));
    }
    return *this;
  }
  ~WriteAction() = default;

  // Runs `state->write(v)` on an object shared with other actions; if the
  // object keeps a window, the action carries it too.
  template <class State>
  static WriteAction over(std::shared_ptr<State> state) {
    WindowRef<Window> window;
    if constexpr (!std::is_same_v<Window, NoWindow> && std::is_base_of_v<Window, State>) {
      window.window = state.get();
    }
    return WriteAction(std::move(state), &callState<State>, window);
  }

  void operator()(std::optional<T> v) const {
    if (v && putInline(*v)) return;
    this->call_(this->self_.get(), v ? &*v : nullptr);
  }
  // A value of T itself goes to the callee without an optional in between:
  // a temporary is moved from where it is, anything else is copied first
  // (unless the window takes it: that only reads it).
  template <class U>
  requires std::same_as<std::remove_cvref_t<U>, T>
  [[gnu::always_inline]] void operator()(U&& v) const {
    if (putInline(v)) return;
    if constexpr (std::is_lvalue_reference_v<U> || std::is_const_v<std::remove_reference_t<U>>) {
      T copy(v);
      this->call_(this->self_.get(), &copy);
    } else if constexpr (!std::is_same_v<Window, NoWindow>) {
      // Moved into a value of its own first, so that the writer's value,
      // whose address would otherwise escape, can stay in registers on the
      // inline path.
      T moved(std::forward<U>(v));  // an rvalue here
      this->call_(this->self_.get(), &moved);
    } else {
      this->call_(this->self_.get(), &v);
    }
  }
  // End of stream without materialising an empty optional (which also keeps
  // g++ 12 from warning about the moved-from payload of a std::nullopt).
  void operator()(std::nullopt_t) const { this->call_(this->self_.get(), nullptr); }

 private:
  WriteAction(std::shared_ptr<void> self, Call call, WindowRef<Window> window) noexcept
      : Base(std::move(self), call), window_(window) {}

  [[gnu::always_inline]] bool putInline(const T& v) const {
    if constexpr (std::is_same_v<Window, NoWindow>) {
      (void)v;
      return false;
    } else {
      return window_.window && WriteWindowOf<T>::put(*window_.window, v);
    }
  }

  static std::optional<T> take(T* v) { return v ? std::optional<T>(std::move(*v)) : std::nullopt; }
  template <class F>
  static void callFunction(void* callee, T* v) {
    (*static_cast<F*>(callee))(take(v));
  }
  // A state with `void writeFrom(T* v)` (null: end of stream) takes the
  // value where it is, moving from it or reading it in place; any other is
  // given write(std::optional<T>).
  template <class State>
  static void callState(void* callee, T* v) {
    if constexpr (requires(State & s, T * value) { s.writeFrom(value); }) {
      static_cast<State*>(callee)->writeFrom(v);
    } else {
      static_cast<State*>(callee)->write(take(v));
    }
  }
  static void empty(void*, T*) { throwEmptyAction(); }

  [[no_unique_address]] WindowRef<Window> window_;
};

}  // namespace Pellam::detail

#pragma GCC visibility pop
