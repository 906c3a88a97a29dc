// Byte streams over connected stream sockets (namespace Pellam::Network).
// The socket stays the caller's; one thread may read while another writes.
#pragma once

#include <pellam/Network/Network.hpp>
