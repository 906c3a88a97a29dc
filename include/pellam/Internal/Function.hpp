// Function<R(Args...)>: a copyable callable of any type of that shape, the
// library's stand-in for std::function in its headers (which would bring in
// all of <functional> for every user of a stream).
//
// Like std::function it owns a copy of the callable: copying a Function
// copies the callable and its state, moving one leaves the source empty. An
// empty Function (default-constructed or moved from) compares equal to
// nullptr, and calling it throws std::bad_function_call. Anything callable
// with Args and giving something that converts to R converts to it,
// std::function included, and it converts to std::function in turn.
//
// Threads: as for the callable it holds; a Function is for one thread at a
// time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/StreamActions.hpp>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace Pellam::detail {
// Callable with Args, giving something that converts to R (anything, for void).
template <class F, class R, class... Args>
concept CallableAs = requires(F& f, Args&&... args) {
  f(std::forward<Args>(args)...);
}
&&(std::is_void_v<R> || std::is_convertible_v<std::invoke_result_t<F&, Args...>, R>);
}  // namespace Pellam::detail

namespace Pellam::Internal {

template <class Signature>
class Function;

// A copyable callable taking Args and giving R (see the top of this file).
template <class R, class... Args>
class Function<R(Args...)> {
 public:
  // An empty Function: equal to nullptr, and calling it throws
  // std::bad_function_call.
  Function() noexcept = default;
  Function(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)

  // Holds its own copy of f (moved from f when f is an rvalue).
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Function> &&
           Pellam::detail::CallableAs<std::decay_t<F>, R, Args...> &&
           std::is_copy_constructible_v<std::decay_t<F>>)
      Function(F&& f)  // NOLINT(google-explicit-constructor): any callable converts
      : held_(makeHeld(std::forward<F>(f))) {}

  // Copies the callable of other, and its state.
  Function(const Function& other) : held_(other.held_ ? other.held_->clone() : nullptr) {}
  // Takes the callable of other, which is empty afterwards.
  Function(Function&&) noexcept = default;
  // Replaces the callable by a copy of other's.
  Function& operator=(const Function& other) {
    if (this != &other) held_ = other.held_ ? other.held_->clone() : nullptr;
    return *this;
  }
  // Replaces the callable by other's, leaving other empty.
  Function& operator=(Function&&) noexcept = default;
  ~Function() = default;

  // Calls the callable; an empty Function throws std::bad_function_call.
  R operator()(Args... args) const {
    if (!held_) Pellam::detail::throwEmptyAction();
    return held_->call(std::forward<Args>(args)...);
  }

  // Whether it holds a callable; an empty one compares equal to nullptr.
  explicit operator bool() const noexcept { return held_ != nullptr; }
  friend bool operator==(const Function& f, std::nullptr_t) noexcept { return !f; }

 private:
  struct Held {
    virtual ~Held() = default;
    virtual R call(Args&&... args) = 0;
    virtual std::unique_ptr<Held> clone() const = 0;
  };
  template <class F>
  struct HeldOf final : Held {
    F f;
    explicit HeldOf(F fn) : f(std::move(fn)) {}
    R call(Args&&... args) override {
      if constexpr (std::is_void_v<R>) {
        f(std::forward<Args>(args)...);
      } else {
        return static_cast<R>(f(std::forward<Args>(args)...));
      }
    }
    std::unique_ptr<Held> clone() const override { return std::make_unique<HeldOf>(f); }
  };

  // An empty std::function or null function pointer makes an empty Function.
  template <class F>
  static std::unique_ptr<Held> makeHeld(F&& f) {
    using D = std::decay_t<F>;
    // (A function itself, not a pointer to one, is never null.)
    if constexpr ((std::is_pointer_v<D> && !std::is_function_v<std::remove_reference_t<F>>) ||
                  requires(const D& d) {
                    typename D::result_type;
                    d == nullptr;
                  }) {
      if (f == nullptr) return nullptr;
    }
    return std::make_unique<HeldOf<D>>(std::forward<F>(f));
  }

  std::unique_ptr<Held> held_;
};

}  // namespace Pellam::Internal

#pragma GCC visibility pop
