// Socket streams: byte streams over a connected stream socket. The
// implementation lives in pellam/Internal/Network; this is the module's
// public face.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Network/SocketStreams.hpp>

#pragma GCC visibility pop
