#include <pellam/Internal/StreamActions.hpp>

#include <functional>

namespace Pellam::detail {

void throwEmptyAction() { throw std::bad_function_call(); }

}  // namespace Pellam::detail
