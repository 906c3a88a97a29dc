// Byte streams over connected stream sockets (namespace Pellam::Network).
// The socket stays the caller's; one thread may read while another writes.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Network/Network.hpp>

#pragma GCC visibility pop
