/*
 * Turns handle failures into std::system_error: HandleError kinds carry a category of their own
 * and errno values the generic one, so callers can test either against portable std::errc
 * conditions.
 */
#include <pellam/Handle/HandleError.hpp>

namespace Pellam {

namespace {

class HandleErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "pellam.handle"; }

  std::string message(int value) const override {
    switch (static_cast<HandleError>(value)) {
      case HandleError::EndOfFile:
        return "end of file";
      case HandleError::Unsupported:
        return "unsupported operation";
      case HandleError::Closed:
        return "handle is closed";
    }
    return "unknown handle error";
  }

  // Overridden because one kind can match two conditions: Unsupported equals both
  // operation_not_supported and not_supported. Kinds without a case here, such as EndOfFile, keep
  // the base class's rule.
  bool equivalent(int value, const std::error_condition& condition) const noexcept override {
    switch (static_cast<HandleError>(value)) {
      case HandleError::Unsupported:
        return condition == std::errc::operation_not_supported ||
               condition == std::errc::not_supported;
      case HandleError::Closed:
        return condition == std::errc::bad_file_descriptor;
      default:
        return default_error_condition(value) == condition;
    }
  }
};

}  // namespace

const std::error_category& handleErrorCategory() noexcept {
  // Categories compare by address, so error codes match only while they share this one object.
  static const HandleErrorCategory category;
  return category;
}

void throwHandleError(HandleError kind, const std::string& what) {
  throw std::system_error(make_error_code(kind), what);
}

void throwErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

}  // namespace Pellam
