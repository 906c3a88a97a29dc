// Pellam: streaming input and output in constant memory.
//
// This header includes every module and makes each public operation
// reachable as Pellam::name, whichever module namespace defines it.
#pragma once

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>

namespace Pellam {
using namespace Internal;
using namespace List;
}  // namespace Pellam
