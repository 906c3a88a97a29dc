// Socket streams: byte streams over a connected stream socket. The
// implementation lives in pellam/Internal/Network; this is the module's
// public face.
#pragma once

#include <pellam/Internal/Network/SocketStreams.hpp>
