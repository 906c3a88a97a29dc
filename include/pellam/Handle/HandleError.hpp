// The errors of the handle layer.
//
// Every failure of a handle or of a device is a std::system_error. Failures
// of the operating system carry their errno value in std::generic_category();
// the handle layer's own failures carry a HandleError in handleErrorCategory(),
// so that a caller can tell apart the kinds it may want to handle:
//
//   catch (const std::system_error& e) {
//     if (e.code() == Pellam::HandleError::Closed) ...
//   }
//
// Unsupported also compares equal to std::errc::operation_not_supported and
// Closed to std::errc::bad_file_descriptor, so code that only knows errno
// conditions sees the nearest platform meaning. Stateless and thread-safe.
#pragma once
#pragma GCC visibility push(default)

#include <string>
#include <system_error>
#include <type_traits>

namespace Pellam {

// The handle layer's own kinds of failure, in handleErrorCategory().
enum class HandleError {
  EndOfFile = 1,  // input ended where more was required
  Unsupported,    // the device or the handle's mode cannot do this
  Closed,         // the handle was used after it was closed
};

// The category of HandleError codes; Unsupported compares equal to
// std::errc::operation_not_supported and Closed to std::errc::bad_file_descriptor.
const std::error_category& handleErrorCategory() noexcept;

// The error code of `e` in handleErrorCategory(): what lets a HandleError be
// compared with an error code.
inline std::error_code make_error_code(HandleError e) noexcept {
  return {static_cast<int>(e), handleErrorCategory()};
}

// Whether `e` carries the handle error EndOfFile, Unsupported or Closed
// respectively.
inline bool isEOFError(const std::system_error& e) noexcept {
  return e.code() == make_error_code(HandleError::EndOfFile);
}
inline bool isUnsupportedError(const std::system_error& e) noexcept {
  return e.code() == make_error_code(HandleError::Unsupported);
}
inline bool isClosedHandleError(const std::system_error& e) noexcept {
  return e.code() == make_error_code(HandleError::Closed);
}

// Throws std::system_error(kind, what); `what` names the handle and the operation.
[[noreturn]] void throwHandleError(HandleError kind, const std::string& what);
// Throws std::system_error for the errno value `err`.
[[noreturn]] void throwErrno(int err, const std::string& what);

}  // namespace Pellam

template <>
struct std::is_error_code_enum<Pellam::HandleError> : std::true_type {};

#pragma GCC visibility pop
