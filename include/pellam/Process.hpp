// Child processes as byte streams.
#pragma once

#include <pellam/Process/ProcessHandle.hpp>
#include <pellam/Process/ProcessStreams.hpp>
