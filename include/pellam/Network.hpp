// Byte streams over sockets.
#pragma once

#include <pellam/Network/Network.hpp>
