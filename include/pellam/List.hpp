// Streams to and from in-memory lists (std::vector).
#pragma once

#include <pellam/List/List.hpp>
