// runMain: a program's main that behaves as a Unix tool does.
//
//   int main(int argc, char** argv) {
//     return Pellam::Program::runMain(argc, argv, [&] { ... });
//   }
//
// (Pellam::runMain with pellam/pellam.hpp.) The body runs; it may return
// void (success, status 0) or an int, the exit status (a bool is refused:
// true would be status 1). However it ends, everything written to stdOut()
// is flushed first, and then:
//   - a body that returned gives its status;
//   - a closed standard output (the reader has gone, as in `prog | head -1`:
//     a std::system_error with EPIPE while descriptor 1 has no reader) ends
//     the program quietly with status 0, as the pellam tool does;
//   - any other exception, including a failure of the final flush, prints
//     "program: message" to standard error (program is the last component
//     of argv[0]) and gives status 1.
// runMain changes no signal state and touches neither std::cout nor
// std::cerr: code that writes to std::cout should flush it itself (and dies
// of SIGPIPE on a closed pipe as any C++ program does), so write through
// stdOut() instead. Exceptions thrown on other threads are not its business.
//
// Threads: call it once, from main's thread.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Internal/Function.hpp>

#include <string>
#include <type_traits>
#include <utility>

namespace Pellam::Program {

namespace detail {
// The non-template part: runs body and does what the paragraph above says.
int runMainImpl(const std::string& programName, const Internal::Function<int()>& body);
}  // namespace detail

// The last component of argv[0] ("program" when there is none).
std::string programName(int argc, char** argv);

// Writes "program: message" and a line feed to standard error, ignoring any
// failure to do so.
void printProgramError(const std::string& program, const std::string& message);

// A body of the wrong shape meets a static_assert that says what it must be,
// not a failed overload resolution.
template <class Body>
int runMain(int argc, char** argv, Body&& body) {
  if constexpr (!std::is_invocable_v<Body&>) {
    static_assert(std::is_invocable_v<Body&>,
                  "runMain: the body takes no arguments (capture argc and argv instead)");
    return 1;
  } else {
    using Result = std::invoke_result_t<Body&>;
    static_assert(std::is_void_v<Result> || std::is_convertible_v<Result, int>,
                  "runMain: the body must return void or an exit status (int)");
    static_assert(!std::is_same_v<std::remove_cvref_t<Result>, bool>,
                  "runMain: return an exit status, not a bool (true would be status 1, a failure)");
    return detail::runMainImpl(programName(argc, argv), [&body]() -> int {
      if constexpr (std::is_void_v<Result>) {
        body();
        return 0;
      } else {
        return static_cast<int>(body());
      }
    });
  }
}

}  // namespace Pellam::Program

#pragma GCC visibility pop
