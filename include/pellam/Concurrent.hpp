// Channels, the streams over them, and the concurrent merge of input streams.
#pragma once

#include <pellam/Concurrent/Chan.hpp>
#include <pellam/Concurrent/ChanStreams.hpp>
#include <pellam/Concurrent/ConcurrentMerge.hpp>
