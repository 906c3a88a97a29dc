// Sources written as C++20 coroutines.
//
// A function returning SourceCoroutine<T> may `co_yield` values of T and ends
// with `co_return;` (or by running off its end). fromCoroutine turns it into
// an InputStream<T> that is as lazy as a generator stream: nothing of the
// body runs before the first read, and each read resumes the body exactly up
// to its next co_yield (or its end). End of stream is sticky and values
// pushed back are returned first, last pushed first.
//
// Unlike Generator<R, A>, a coroutine is a running computation, not a
// recipe: it cannot be re-run or bound to another, and it has no result
// value. An exception thrown by the body reaches the reader that resumed it;
// the body is then finished, so later reads report end of stream.
//
// Ownership: the stream owns the coroutine frame; it is destroyed with the
// last copy of the stream, wherever the body was suspended (its local
// objects are destroyed then, so RAII in the body works). The stream is for
// one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Primitives.hpp>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace Pellam {

// The return type of a coroutine that yields values of T; fromCoroutine makes
// it a stream.
template <class T>
class SourceCoroutine {
 public:
  // The coroutine protocol: the body starts suspended, each co_yield stores
  // its value and suspends, and an exception escaping the body is kept for
  // next() to rethrow.
  struct promise_type {
    std::optional<T> current;  // the value of the last co_yield, until next() takes it
    std::exception_ptr error;  // what escaped the body, until next() rethrows it

    // The hooks the compiler calls, in the order of the body's life.
    SourceCoroutine get_return_object() {
      return SourceCoroutine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    template <class U>
    std::suspend_always yield_value(U&& value) {
      current.emplace(std::forward<U>(value));
      return {};
    }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }
  };

  // Move-only: the moved-from value owns no frame.
  SourceCoroutine(SourceCoroutine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  // Destroys this value's frame and takes other's.
  SourceCoroutine& operator=(SourceCoroutine&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  SourceCoroutine(const SourceCoroutine&) = delete;
  SourceCoroutine& operator=(const SourceCoroutine&) = delete;
  ~SourceCoroutine() { reset(); }

  // Runs the body up to its next co_yield: the value, or std::nullopt once
  // the body has finished. Rethrows what the body threw.
  std::optional<T> next() {
    if (!handle_ || handle_.done()) return std::nullopt;
    promise_type& promise = handle_.promise();
    promise.current.reset();
    handle_.resume();
    if (promise.error) std::rethrow_exception(std::exchange(promise.error, nullptr));
    if (handle_.done()) return std::nullopt;
    return std::move(promise.current);
  }

 private:
  explicit SourceCoroutine(std::coroutine_handle<promise_type> h) : handle_(h) {}
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

namespace Coroutine {

// An input stream that resumes the coroutine once per read.
template <class T>
InputStream<T> fromCoroutine(SourceCoroutine<T> body) {
  auto frame = std::make_shared<SourceCoroutine<T>>(std::move(body));
  return Internal::makeInputStream<T>([frame] { return frame->next(); });
}

}  // namespace Coroutine
}  // namespace Pellam

#pragma GCC visibility pop
